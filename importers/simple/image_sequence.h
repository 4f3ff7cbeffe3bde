// image_sequence.h - numbered file runs of the image importers.
//
// Given one file of a run (clip0010.tga), the pattern gives the file of any number
// (clip0011.tga ...). Names are built by concatenation, never through a printf format, and have
// no length limit. Plain functions; the file-existence test is the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nolimp {

struct NamePattern {
    bool numbered = false;  // the name has a number before its extension
    std::string prefix;     // text before the digits (the whole path when not numbered)
    int digits = 0;         // number of digits (numbers are zero-padded to it)
    std::string suffix;     // text after the digits
    int32_t number = 0;     // the value of the digits
};

// Splits a path into the pattern of its run: the digits are those directly before the last "."
// of the file name (or at the end of a name without "."). A number too large for 32 bits makes
// the file a still.
NamePattern MakeNamePattern(std::string_view path);

// The file name of `number` in the run.
std::string NameForNumber(const NamePattern& pattern, int32_t number);

// First number and one past the last of the run that contains the pattern's own file: the count
// grows while `exists` says the next file is there. A path without a number is the run [0, 1).
void FindRun(const NamePattern& pattern, const std::function<bool(const std::string&)>& exists,
             int32_t* first, int32_t* end);

// The numbered names of the pattern that lie in its folder past a run that ends before `end`
// (the first missing number): the lowest and the highest of them, false when there is none.
// The folder is listed once; its names are not tried one number at a time.
bool FindNumbersAfter(const NamePattern& pattern, int32_t end, int32_t* lowest, int32_t* highest);

// The file name (without its folder) of a path.
std::string_view BaseName(std::string_view path);

}  // namespace nolimp
