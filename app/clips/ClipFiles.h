// ClipFiles.h - what the clip dialogs (app/clips) need to know about a media file: the importer
// and preview player registered for its extension, the importer's description of it, and the
// full path form of a typed name. The dialogs reach these through the ClipFiles port so that
// tests answer with fake registrations; RegisteredClipFiles asks the plug-in registry and the
// importers themselves. The file system is never faked: tests make real files.
//
// app/clips holds the models of the clip dialogs (edit list, clip audio, trimming, preview,
// property report) without window code; their Qt views are in views/. May call: the job model
// (app/core/model), the plug-in registry (app/plugins), the platform layer and its Qt-free UI.
#pragma once

#include <string>

#include "NolTypes.h"
#include "SourceClip.h"
#include "platform/com.h"

namespace clips {

class ClipFiles {
  public:
    virtual ~ClipFiles() = default;
    // The importer (player) class registered for the path's extension: S_OK with the class,
    // else a failure (no extension, none registered, an unreadable registration).
    virtual HRESULT ImporterClass(const std::u16string& path, CLSID* clsid) = 0;
    virtual HRESULT PlayerClass(const std::u16string& path, CLSID* clsid) = 0;
    // Creates the importer `clsid` and asks it for the file's video and audio description.
    virtual HRESULT FileInfo(const CLSID& clsid, const std::u16string& path, VideoInfo* video,
                             AudioInfo* audio) = 0;
};

// The plug-in registry, the importers by class identifier, and the file system.
class RegisteredClipFiles final : public ClipFiles {
  public:
    HRESULT ImporterClass(const std::u16string& path, CLSID* clsid) override;
    HRESULT PlayerClass(const std::u16string& path, CLSID* clsid) override;
    HRESULT FileInfo(const CLSID& clsid, const std::u16string& path, VideoInfo* video,
                     AudioInfo* audio) override;
};

// What the file system says of a path: a file, a folder, or nothing readable.
enum class PathKind { kMissing, kFile, kFolder };
PathKind KindOfPath(const std::u16string& path);
// The full path form of a name typed by the user, as the system resolves it (nol::ResolvedPath:
// a relative name in the current folder); a relative name whose folder is gone stays as it is
// (nol::GoneFolderRefusal says why it names nothing).
std::u16string FullPathOf(const std::u16string& name);

// The file-name part of a path: the text after its last "/".
std::u16string FileNamePart(const std::u16string& path);

}  // namespace clips
