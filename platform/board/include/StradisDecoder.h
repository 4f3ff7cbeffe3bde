// StradisDecoder.h - the entry points of the decoder board library (libStradisDecoder.so). The
// library on this system is a software stand-in for the board: it keeps the board's two rate
// buffers, decodes the MPEG video elementary stream with libavcodec on a thread of its own, shows
// the pictures in its output picture at the stream's rate and reports each shown picture as
// event 0x20. A handle lives as long as the process; its thread runs from a transport command
// until the reset (command 0) that stops the board, or the process's exit, and sleeps while the
// board waits for nothing but a command or data. Every function takes and answers 32-bit values;
// a handle of 0 is none.
// The entries named StradisDecoderTest_ exist for tests only (a driven clock, the shown picture).
#pragma once

#include <cstdint>

extern "C" {

// The event callback: the decoder handle, the context given at registration and the events.
typedef void (*StradisEventCallBack)(int32_t handle, int32_t context, uint32_t events);

// Events.
#define STRADIS_EVENT_PICTURE 0x20u
// Byte of the information record (at least 76 bytes) that holds the number of the picture shown.
#define STRADIS_INFO_PICTURE_OFFSET 72
#define STRADIS_INFO_SIZE 76

int32_t StradisDecoder_Create(int32_t reserved);
int32_t StradisDecoder_IsValid(int32_t handle);
int32_t StradisDecoder_DisplayErrorMessages(int32_t handle, int32_t on);
int32_t StradisDecoder_VITC_Enable(int32_t handle, int32_t on);
int32_t StradisDecoder_GenLock_Set(int32_t handle, int32_t on);
int32_t StradisDecoder_SetDefault_MonitorType(int32_t handle, int32_t wide);
int32_t StradisDecoder_SetDefault_VideoOutputStandard(int32_t handle, int32_t standard);
int32_t StradisDecoder_RateBuffer_Init(int32_t handle, int32_t settings);
int32_t StradisDecoder_Decoder_RegisterEventCallBack(int32_t handle, StradisEventCallBack callback,
                                                     int32_t context);
int32_t StradisDecoder_Decoder_EnableEvent(int32_t handle, int32_t events);
int32_t StradisDecoder_Decoder_GetInfo(int32_t handle, void* info);
int32_t StradisDecoder_RateBuffer_Setup(int32_t handle, int32_t reserved, int32_t settings,
                                        int32_t mode);
// Commands: 0 reset (parameter 2; it returns once the board's thread has ended, except when it
// comes from the board's own event callback), 1 play (1 prepares, 0 runs), 2 pause (1 prepares,
// 0 holds), 3 step one picture, 5 slow (parameter n: 1/(n+1) speed), 6 ready after the setup.
int32_t StradisDecoder_RateBuffer_Command(int32_t handle, int32_t command, uint16_t parameter);
// Stream 0 video, 1 audio. Video is taken whole or not at all; audio as much as fits. A flag of 1
// on the audio stream marks a WAVE file header (taken whole, it sets the audio clock's rate).
// Answers the number of bytes taken, 0 when the buffer is full.
int32_t StradisDecoder_RateBuffer_AddData(int32_t handle, int32_t stream, int32_t reserved,
                                          const void* data, int32_t size, int32_t flag);
int32_t StradisDecoder_RateBuffer_SetFramePause(int32_t handle, int32_t a, int32_t b);
int32_t StradisDecoder_RateBuffer_SetSingleFieldInPause(int32_t handle, int32_t single);
int32_t StradisDecoder_RateBuffer_ClearBuffers(int32_t handle, int32_t buffer);

int32_t StradisDecoderSettings_Create(int32_t kind);
int32_t StradisDecoderSettings_Delete(int32_t settings);
int32_t StradisDecoderSettings_Set_m_nVideoPid(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_nAudioPid(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_dwVideoPTS(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_StreamType(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_StreamTypeAudio(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_nNotifyPriority(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_dwVideoBufferSize(int32_t settings, int32_t value);
int32_t StradisDecoderSettings_Set_m_dwAudioBufferSize(int32_t settings, int32_t value);

// The board's video output (what its monitor shows now): the number of the picture shown (-1:
// none), its size and, when `pixels` holds width x height values, its pixels as 0xFFRRGGBB rows
// top-down. Answers width x height (0: no picture). The application shows it in a window.
int32_t StradisDecoder_Output(int32_t handle, int32_t* number, int32_t* width, int32_t* height,
                              uint32_t* pixels, int32_t capacity);

// Tests: with `on` the board's clock stands still until advanced (both boards made later and
// this one); AdvanceClock moves it on by `microseconds` and returns once the board has shown every
// picture due by then (or ran out of data); 0, or -1 after 10 s.
int32_t StradisDecoderTest_DriveClock(int32_t handle, int32_t on);
int32_t StradisDecoderTest_AdvanceClock(int32_t handle, int32_t microseconds);
// The output picture: its number (-1: none), size and, when `pixels` holds width x height
// values, its pixels as 0xFFRRGGBB rows top-down. Answers width x height (0: no picture).
int32_t StradisDecoderTest_Shown(int32_t handle, int32_t* number, int32_t* width, int32_t* height,
                                 uint32_t* pixels, int32_t capacity);
// Bytes taken so far on a stream since the last reset, and bytes of audio played.
int64_t StradisDecoderTest_BytesTaken(int32_t handle, int32_t stream);
int64_t StradisDecoderTest_AudioPlayed(int32_t handle);
}
