// A tiny in-process module for the platform tests: one class with one dummy interface.
#pragma once

#include "platform/com.h"

// {6E1D2B7A-4C3F-4A58-9B0E-2F7C1D5A8E31}
inline constexpr IID IID_INolTestDummy = {
    0x6E1D2B7A, 0x4C3F, 0x4A58, {0x9B, 0x0E, 0x2F, 0x7C, 0x1D, 0x5A, 0x8E, 0x31}};
// {A3C51F02-7D94-4E6B-8C21-55B0E9D4F7A6}
inline constexpr CLSID CLSID_CNolTestDummy = {
    0xA3C51F02, 0x7D94, 0x4E6B, {0x8C, 0x21, 0x55, 0xB0, 0xE9, 0xD4, 0xF7, 0xA6}};
// {0F9E8D7C-6B5A-4938-A716-253443526170}
inline constexpr GUID APPID_NolTestModule = {
    0x0F9E8D7C, 0x6B5A, 0x4938, {0xA7, 0x16, 0x25, 0x34, 0x43, 0x52, 0x61, 0x70}};
// A class that no module registers.
inline constexpr CLSID CLSID_CNolTestMissing = {
    0xDEADBEEF, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

struct INolTestDummy : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) = 0;
    // Echoes a BSTR back as a new BSTR (caller frees).
    virtual HRESULT STDMETHODCALLTYPE Echo(BSTR in, BSTR* out) = 0;
};
