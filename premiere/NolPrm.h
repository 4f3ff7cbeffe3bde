// premiere/: the video editor's export plug-in. `NolPrmImporter` is an in-process COM module that
// exports the editor's compile entry (start-up, formats, settings, export, shut-down) and the
// importer `CNolPrm`, through which the application core reads what the editor renders during an
// export. The loader plug-in (loader/) sits in the editor's plug-in folder, finds the module
// through the registry and forwards every call. May call: the application core's C API
// (NolLumo), NolUtils, the platform layer and its editor host interface (platform/prm_host.h).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "NolLumo.h"
#include "platform/prm_host.h"

// The importer of the editor's frames and sound (no plug-in key: created by class identifier).
inline constexpr CLSID CLSID_CNolPrm = {
    0x3C5E8A61, 0x9B27, 0x4F0D, {0x8E, 0x12, 0x6A, 0xD4, 0x37, 0xB9, 0x05, 0xC8}};
inline constexpr const char* PROGID_CNolPrm = "NolPrmImporter.NolPrm.1";

namespace nolprm {

// The largest picture the engine's buffers hold.
inline constexpr int32_t kMaxWidth = 768;
inline constexpr int32_t kMaxHeight = 576;

inline constexpr const char16_t* kAudioOnlyText = u"Does not support audio only streams.";
inline constexpr const char16_t* kHostTitle = u"Adobe Premiere";

// The export that is running: what the compile selectors pass, read by CNolPrm while the core
// encodes. One object per process (`prm`). Every call of a host suite goes through Lock(): the
// encoder pulls frames and sound on different threads and the host takes no lock itself.
class PrmParam {
  public:
    virtual ~PrmParam() = default;

    virtual HRESULT GetInitialTimeCode(TimeCodeD* tcd, TimeCode* tc, LONG* frame_num);
    virtual HRESULT GetFrameCount(LONG* count);
    virtual HRESULT TimeToFrame(LONGLONG time, LONG scale, LONG* frame);
    virtual HRESULT FrameToTime(LONG frame, LONGLONG* time, LONG* scale);
    // The frame that TimeToFrame gives, rendered into `buf` with its information.
    virtual HRESULT GetFrameByTime(LONGLONG time, LONG scale, unsigned char* buf, FrameInfo* info);

    // Takes the export's record and suites; false (after a message where the user must know why)
    // when it cannot run. EndCompile releases the suites and forgets the record.
    bool BeginCompile(prmhost::CompileRecord* record, prmhost::StandardParms* parms);
    bool BeginCompileW(prmhost::CompileRecordW* record, prmhost::StandardParms* parms);
    void EndCompile();

    // Whether an export is running (a record and suites are held).
    bool Running() const { return output != nullptr; }
    // Frames of the export (end frame - first frame).
    LONG Frames() const { return end_frame - first_frame; }
    // Renders frame `index` of the export (from 0) packed into `buf`; S_FALSE past the end,
    // E_FAIL when the host fails. `host` (may be null) receives the host's frame information.
    HRESULT RenderFrame(LONG index, unsigned char* buf, prmhost::RenderedFrameInfo* host);

    std::recursive_mutex& Lock() { return lock_; }

    prmhost::StandardParms* parms = nullptr;
    void* record = nullptr;
    int32_t compile_id = 0;
    int32_t first_frame = 0;
    int32_t end_frame = 0;
    const prmhost::OutputRecord* output = nullptr;
    prmhost::SuiteBroker* broker = nullptr;
    const prmhost::RenderSuite* render_suite = nullptr;
    const prmhost::AudioSuite* audio_suite = nullptr;
    const prmhost::ErrorSuite* error_suite = nullptr;

  private:
    bool Begin(void* record, const prmhost::OutputRecord* output, int32_t first, int32_t end,
               int32_t id, prmhost::StandardParms* parms);
    std::recursive_mutex lock_;
};

extern PrmParam prm;

// Creates a CNolPrm (the module's class factory uses it).
HRESULT CreateNolPrm(REFIID riid, void** ppv);

// The compile entry of the module.
int32_t CompileEntry(int32_t selector, prmhost::StandardParms* parms, void* record, intptr_t extra);

// Whether the Shift key is held now. A port: the Qt backend installs the real one, tests a fake.
class ShiftKeyPort {
  public:
    virtual ~ShiftKeyPort() = default;
    virtual bool ShiftDown() = 0;
};
// Installs a port (null: none, Shift never down) and returns the one installed before.
ShiftKeyPort* SetShiftKeyPort(ShiftKeyPort* port);
bool ShiftDown();

// Starts the user interface for a host without one (views/: Qt on the host's thread, offscreen
// without a display) and installs its Shift key port. Nothing in builds without the views.
void StartUserInterface();
// Ends what StartUserInterface started (on the same thread, after every dialog has ended).
void StopUserInterface();

// Messages to the user from the plug-in: a warning box over the active window.
void ShowWarning(const std::u16string& text);

}  // namespace nolprm
