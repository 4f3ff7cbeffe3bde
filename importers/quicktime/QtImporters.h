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
    0xCFA120C4, 0xC0A5, 0x444B, {0xA6, 0x63, 0x0B, 0x80, 0x31, 0x81, 0x5D, 0x35}};
inline constexpr const char* PROGID_CNolQTPlay7 = "NolServer.NolQTPlay7.1";
