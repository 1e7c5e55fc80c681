// Host services: everything the engine and the built-in encoder need from the
// windowed application (aligned memory, error and question boxes, log lines,
// progress, message pump, the copy routine). The engine never touches a window:
// the application installs a HostServices implementation at start-up and tests
// install a recording fake.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Message-box flags and results, with the values callers test for.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// An opaque window handle; null means "no owner".
using HostWindow = void*;

// Questions a host may tell by what they ask, whatever their words (a
// language file may word them otherwise).
enum class HostQuestion {
    kReplaceFile,  // whether an existing file is to be replaced; the subject is its path
};

// What the application provides to the engine. Every method has a harmless
// default so that a host only implements what it shows.
class HostServices {
public:
    virtual ~HostServices() = default;
    // Shows a modal box and returns the button pressed (IDOK, IDYES, ...).
    virtual int MessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags)
    {
        return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
    // A named question about `subject`: shown as its box (`text`) unless the
    // host answers it by its name.
    virtual int Ask(HostWindow owner, HostQuestion question, const char* subject, const char* text, const char* caption,
                    unsigned flags)
    {
        return MessageBox(owner, text, caption, flags);
    }
    // The calling thread's active window, the owner of error boxes.
    virtual HostWindow ActiveWindow() { return nullptr; }
    // Information lines of the engine; discarded unless a host wants them.
    virtual void LogInfo(const char* text) {}
    // Dispatches the calling thread's pending window events.
    virtual void PumpMessages() {}
};

// The progress gauge and status label that a scan or a load registers.
class HostGauge {
public:
    virtual ~HostGauge() = default;
    virtual void SetRange(int minimum, int maximum) = 0;
    virtual void SetValue(int value) = 0;
    virtual void SetProgressText(const char* text) = 0;
    virtual void SetShowPercent(bool on) = 0;
};
class HostLabel {
public:
    virtual ~HostLabel() = default;
    virtual void SetText(const char* text) = 0;
};

using MessageBoxHookFn = std::function<int(HostWindow, const char*, const char*, unsigned)>;
using CopyRoutineFn = void* (*)(void* destination, const void* source, std::size_t count);

constexpr int kAlignedAllocLimit = 10000;        // live blocks at most
constexpr int kHostMessageLimit = 400;           // warning texts kept at most
constexpr std::size_t kLastErrorTextSize = 300;  // bytes, terminator included

struct AlignedAllocEntry {
    void* raw;      // the block as the C heap returned it
    void* aligned;  // the pointer handed out
    int32_t size;   // the byte count asked for
};

// All host state of the process, in one place so tests can reset it.
struct HostState {
    std::vector<AlignedAllocEntry> AlignedAllocTable;  // in order of allocation
    std::vector<std::string> HostMessageList;
    CopyRoutineFn EngineCopyRoutine = nullptr;
    MessageBoxHookFn MessageBoxHook;
    std::array<char, kLastErrorTextSize> LastErrorText{};
    HostServices* services = nullptr;
    HostGauge* gauge = nullptr;
    HostLabel* label = nullptr;
};

HostState& HostContext();
// Installs the application's services (null: the silent defaults).
void HostInstall(HostServices* services);
// Registers the gauge and label that progress calls drive (either may be null).
void HostRegisterProgress(HostGauge* gauge, HostLabel* label);
// Frees tracked blocks and returns every field to its start value (tests).
void HostReset();

void* HostAlignedAlloc(int size);
void HostAlignedFree(void* aligned);
int HostAlignedSize(const void* aligned);

void HostShowError(const char* text);
inline void HostShowError(const std::string& text) { HostShowError(text.c_str()); }
int HostMessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags);
int HookedMessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags);
// Asks a named question of the active window (HostServices::Ask); where a box
// hook is set, the hook shows it as a box.
int HostAsk(HostQuestion question, const std::string& subject, const std::string& text, const char* caption,
            unsigned flags);
HostWindow HostActiveWindow();
// Forgets the last error shown, so that the next error is shown even if repeated.
void HostClearLastError();

void HostLogWarning(const char* text);
void HostAddMessage(const char* text);
void HostLogInfo(const char* text);

void HostProgressBegin(const char* text);
void HostProgressStep(const char* text, int percent);
void HostProgressEnd();
int HostPumpMessages();

void* HostCopyMemory(void* destination, const void* source, std::size_t count);
void HostInstallCopyRoutine();
