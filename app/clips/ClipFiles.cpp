// ClipFiles.cpp - the registered importers and players, and the file system, for the clip dialogs.
#include "ClipFiles.h"

#include <filesystem>
#include <system_error>

#include "NolPlugins.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace clips {

namespace fs = std::filesystem;

namespace {

// Answers questions about media files by asking the plug-in registry, the importers and the file
// system, and brings the answers into the forms the dialogs use. Registry lookups return a status
// that becomes an HRESULT here: 0 is success, a negative value means no registered class, and a
// positive one is wrapped as a system error, so 2 becomes 0x80070002. Paths are UTF-16 in the
// interface and are converted to UTF-8 for the lookups.
HRESULT FromStatus(LONG status) {
    if (status == 0) return S_OK;
    return status < 0 ? REGDB_E_CLASSNOTREG : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace

HRESULT RegisteredClipFiles::ImporterClass(const std::u16string& path, CLSID* clsid) {
    return FromStatus(nolplugins::LookupImporterClsid(Utf16ToUtf8(path), clsid));
}

HRESULT RegisteredClipFiles::PlayerClass(const std::u16string& path, CLSID* clsid) {
    return FromStatus(nolplugins::LookupPlayerClsid(Utf16ToUtf8(path), clsid));
}

HRESULT RegisteredClipFiles::FileInfo(const CLSID& clsid, const std::u16string& path,
                                      VideoInfo* video, AudioInfo* audio) {
    ComPtr<INolImp> importer;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_INolImp,
                                  reinterpret_cast<void**>(importer.put()));
    if (FAILED(hr)) return hr;
    // The string is made from pointer and length, and it stays ours to free after the call,
    // whether that succeeded or not.
    BSTR name = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    hr = importer->GetFileInfo(name, video, audio);
    SysFreeString(name);
    return hr;
}

PathKind KindOfPath(const std::u16string& path) {
    std::error_code ec;
    // Symbolic links are followed, so a link to a folder counts as a folder and a dangling link as
    // missing.
    const fs::file_status status = fs::status(fs::path(Utf16ToUtf8(path)), ec);
    if (ec || !fs::exists(status)) return PathKind::kMissing;
    return fs::is_directory(status) ? PathKind::kFolder : PathKind::kFile;
}

std::u16string FullPathOf(const std::u16string& name) {
    if (name.empty()) return name;
    const std::string full = nol::ResolvedPath(Utf16ToUtf8(name));
    return full.empty() ? name : Utf8ToUtf16(full);
}

std::u16string FileNamePart(const std::u16string& path) {
    // "/a/b.wav" gives "b.wav"; a path ending in "/" gives an empty name.
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace clips
