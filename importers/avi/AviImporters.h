// AviImporters.h - the AVI importers: CNolAVI2 (module NolAvi2Importer, the suite's own RIFF AVI
// and OpenDML reader, extension avi) and CNolAVI1 (module NolAvi1Importer, extensions avs and
// vdr, the files that only a movie library opens).
//
// Folder map: movie_source (file and memory reads), avi_format (header list and indexes),
// dv_audio (DV sound) are plain functions that tests and fuzzers call; movie_services (tracer,
// profiler, frame map, extension registration) is shared with the QuickTime/MPEG importer;
// avi2_importer and avi1_importer are the COM objects; module_*.cpp register one class each.
// May call: the platform layer (its media layer decodes compressed video and sound through
// FFmpeg's libraries), the shared contract and NolUtils' primitives; creates NolSfc's converter
// and NolServer's tracer and profiler by class identifier.
#pragma once

#include "NolServer.h"
#include "platform/com.h"

inline constexpr CLSID CLSID_CNolAVI2 = {
    0xC4A71434, 0xA6B2, 0x4786, {0xA4, 0x40, 0xC0, 0x70, 0x23, 0x69, 0x91, 0x6A}};
inline constexpr CLSID CLSID_CNolAVI1 = {
    0x7638F668, 0x64BC, 0x4DE3, {0x8C, 0x27, 0x53, 0x36, 0xA7, 0x41, 0xF0, 0xEF}};

// The AVI preview player (module NolAvi2Importer; extensions avi, avs and vdr).
inline constexpr CLSID CLSID_CNolAVI2Play = {
    0x327C962F, 0x37A6, 0x4A98, {0x92, 0x89, 0xAA, 0x7A, 0x97, 0x0A, 0x24, 0xE2}};

inline constexpr const char* PROGID_CNolAVI2 = "NolImporter.NolAVI2.1";
inline constexpr const char* PROGID_CNolAVI2Play = "NolServer.NolAVI2Play.1";
inline constexpr const char* PROGID_CNolAVI1 = "NolImporter.NolAVI1.1";
