// SimpleImporters.h - the simple importers: WAVE and AIFF audio, Targa, still-image and raw UYVY
// frame sequences, each an in-process COM module behind INolImp.
//
// Folder map: audio_format (WAVE/AIFF parsers), tga_format (Targa decoder), still_image (BMP,
// PNG, JPEG, TIFF decoders), image_sequence (numbered file runs) are plain functions over byte
// buffers that tests and fuzzers call directly; importer_services (tracer, profiler, messages),
// audio_importer (CNolWav, CNolAif) and image_importer (CNolTga, CNolImg, CNolImg2) are the COM
// objects; module_*.cpp register one class each.
// May call: the platform layer, the shared contract, NolUtils' primitives, libpng, libjpeg and
// libtiff; creates NolSfc's converter and NolServer's tracer and profiler by class identifier.
#pragma once

#include "NolServer.h"
#include "platform/com.h"

// Class identifiers of the importers.
inline constexpr CLSID CLSID_CNolWav = {
    0x08FC847B, 0xF33B, 0x4128, {0xBC, 0x7E, 0x12, 0x92, 0x2F, 0x6E, 0xAB, 0xA7}};
inline constexpr CLSID CLSID_CNolAif = {
    0x567FBA47, 0x1E62, 0x4939, {0xBB, 0xD6, 0xB5, 0xB0, 0xA2, 0xD7, 0x77, 0x29}};
inline constexpr CLSID CLSID_CNolTga = {
    0x95E5D163, 0x7A3D, 0x465B, {0x9E, 0xF3, 0xE2, 0x13, 0x48, 0x28, 0x7A, 0x8F}};
inline constexpr CLSID CLSID_CNolImg = {
    0xA497D449, 0x43E8, 0x409F, {0xAA, 0x66, 0xE1, 0x28, 0x67, 0x90, 0x9E, 0xCC}};
inline constexpr CLSID CLSID_CNolImg2 = {
    0xE6C78FF9, 0x31FD, 0x4A04, {0xA2, 0x55, 0xCF, 0x74, 0x57, 0x86, 0x21, 0xCE}};

inline constexpr const char* PROGID_CNolWav = "NolWavImporter.NolWav.1";
inline constexpr const char* PROGID_CNolAif = "NolAifImporter.NolAif.1";
inline constexpr const char* PROGID_CNolTga = "NolImporter.NolTga.1";
inline constexpr const char* PROGID_CNolImg = "NolImporter.NolImg.1";
inline constexpr const char* PROGID_CNolImg2 = "NolImporter.NolImg2.1";
