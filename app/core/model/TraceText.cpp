// TraceText.cpp - UTF-8 texts to the tracer as BSTRs.
#include "TraceText.h"

#include "NolInterfaces.h"
#include "platform/text.h"

namespace {
BSTR MakeBstr(std::string_view utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    // The length is passed, so a zero inside the text doesn't cut it short, and an empty text
    // still yields a BSTR.
    return SysAllocStringLen(text.data(), UINT(text.size()));
}
}  // namespace

void TraceLine(INolTrace* log, int level, std::string_view utf8) {
    if (!log) return;
    BSTR b = MakeBstr(utf8);
    log->Trace(level, b);
    // MakeBstr's result belongs to this function, which frees it after the call.
    SysFreeString(b);
}

void TraceWarning(INolTrace* log, std::string_view utf8) {
    if (!log) return;
    BSTR b = MakeBstr(utf8);
    log->Warning(b);
    SysFreeString(b);
}
