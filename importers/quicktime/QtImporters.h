// QtImporters.h - the movie/MPEG importer CNolMov7 (module NolQTImporter7; extensions mov, dv,
// dif, mp4, mpg, mpv and vob): its class identifier and ProgID, for whoever creates it.
#pragma once

#include "NolServer.h"
#include "platform/com.h"

inline constexpr CLSID CLSID_CNolMov7 = {
    0xF48880A9, 0x28E5, 0x4F30, {0x9D, 0x15, 0x87, 0x69, 0xBD, 0xAC, 0x54, 0x05}};
inline constexpr const char* PROGID_CNolMov7 = "NolImporter.NolMov7.1";

// The movie preview player (module NolQTImporter7; the same extensions).
inline constexpr CLSID CLSID_CNolQTPlay7 = {
    0xA7E2D914, 0x36C5, 0x4B08, {0x8F, 0x6D, 0x12, 0xC9, 0x4E, 0x7A, 0x30, 0x5B}};
inline constexpr const char* PROGID_CNolQTPlay7 = "NolServer.NolQTPlay7.1";
