/*
 * Keeps all host-side state in one function-local HostState and routes engine requests to the
 * installed HostServices, or to a default-constructed one with its silent defaults while none is
 * installed. Aligned blocks are allocated with 16 spare bytes and recorded, so that freeing and
 * size lookups map the pointer handed out back to the heap block; HostReset frees every recorded
 * block before clearing the state. Every message box goes through the optional hook before the
 * services, and an error identical to the last one shown is not shown again. Progress calls drive
 * the registered gauge and label where they are non-null.
 */
#include "engine/common/host.h"

#include <cstdlib>
#include <cstring>

#include "engine/common/lang.h"

namespace {
HostServices g_defaultServices;
}

HostState& HostContext()
{
    static HostState state;
    return state;
}

void HostInstall(HostServices* services) { HostContext().services = services; }

void HostRegisterProgress(HostGauge* gauge, HostLabel* label)
{
    HostContext().gauge = gauge;
    HostContext().label = label;
}

void HostReset()
{
    HostState& s = HostContext();
    // Only the raw heap blocks are freed; the services, gauge and label objects are not deleted,
    // only forgotten when the state is reset.
    for (const AlignedAllocEntry& e : s.AlignedAllocTable)
        std::free(e.raw);
    s = HostState{};
}

static HostServices& Services()
{
    HostServices* s = HostContext().services;
    return s ? *s : g_defaultServices;
}

// --- tracked aligned memory --------------------------------------------------

void* HostAlignedAlloc(int size)
{
    HostState& s = HostContext();
    // A negative size or 10000 live blocks gives null.
    if (size < 0 || static_cast<int>(s.AlignedAllocTable.size()) >= kAlignedAllocLimit)
        return nullptr;
    // The 16 extra bytes cover the aligned pointer's offset: raw 0x1008 gives 0x1010 (8 above),
    // raw 0x1010 gives 0x1020 (16 above), and size bytes still fit after it.
    void* raw = std::malloc(static_cast<std::size_t>(size) + 16);
    if (!raw)
        return nullptr;
    // First multiple of 16 strictly above the raw address: 1 to 16 bytes above it.
    auto aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) + 16) & ~uintptr_t{15});
    s.AlignedAllocTable.push_back({raw, aligned, size});
    return aligned;
}

static std::vector<AlignedAllocEntry>::iterator FindAligned(const void* aligned)
{
    auto& table = HostContext().AlignedAllocTable;
    // Linear search, so its cost grows with the number of live blocks.
    for (auto it = table.begin(); it != table.end(); ++it)
        if (it->aligned == aligned)
            return it;
    return table.end();
}

void HostAlignedFree(void* aligned)
{
    if (!aligned)
        return;
    auto& table = HostContext().AlignedAllocTable;
    auto it = FindAligned(aligned);
    // A pointer not in the table, including one already freed, is ignored.
    if (it == table.end())
        return;
    std::free(it->raw);
    table.erase(it);  // the rest stay in order of allocation
}

int HostAlignedSize(const void* aligned)
{
    if (!aligned)
        return 0;
    auto it = FindAligned(aligned);
    // Null and unknown pointers both give 0.
    return it == HostContext().AlignedAllocTable.end() ? 0 : it->size;
}

// --- boxes ---------------------------------------------------------------------

HostWindow HostActiveWindow() { return Services().ActiveWindow(); }

int HookedMessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags)
{
    HostState& s = HostContext();
    // The hook takes every box, including those of HostAsk and HostShowError.
    if (s.MessageBoxHook)
        return s.MessageBoxHook(owner, text, caption, flags);
    return Services().MessageBox(owner, text, caption, flags);
}

int HostMessageBox(HostWindow owner, const char* text, const char* caption, unsigned flags)
{
    return HookedMessageBox(owner, text, caption, flags);
}

int HostAsk(HostQuestion question, const std::string& subject, const std::string& text, const char* caption,
            unsigned flags)
{
    const HostWindow owner = HostActiveWindow();
    // Under a hook, the question's name and subject are dropped; the hook sees only the text.
    if (HostContext().MessageBoxHook)
        return HookedMessageBox(owner, text.c_str(), caption, flags);
    return Services().Ask(owner, question, subject.c_str(), text.c_str(), caption, flags);
}

void HostShowError(const char* text)
{
    if (!text)
        text = "";
    HostState& s = HostContext();
    // The kept copy is cut to the buffer; a long text is compared in the same cut form.
    char kept[kLastErrorTextSize];
    std::strncpy(kept, text, sizeof kept - 1);
    kept[sizeof kept - 1] = '\0';
    // The comparison uses the last text actually shown, which HostClearLastError empties.
    if (std::strcmp(kept, s.LastErrorText.data()) == 0)
        return;
    HookedMessageBox(HostActiveWindow(), text, LangSectionTitle(kLangErrorSection), MB_ICONERROR);
    // Recorded only after the box has returned.
    std::memcpy(s.LastErrorText.data(), kept, sizeof kept);
}

void HostClearLastError() { HostContext().LastErrorText.fill('\0'); }

// --- log lines -------------------------------------------------------------------

void HostAddMessage(const char* text)
{
    auto& list = HostContext().HostMessageList;
    // Past 400 texts, new warnings are dropped and the earlier ones are kept.
    if (static_cast<int>(list.size()) >= kHostMessageLimit)
        return;
    list.emplace_back(text ? text : "");
}

// Warnings only go to the list, never to the services.
void HostLogWarning(const char* text) { HostAddMessage(text); }

void HostLogInfo(const char* text) { Services().LogInfo(text ? text : ""); }

// --- progress ----------------------------------------------------------------------

void HostProgressBegin(const char* text)
{
    HostState& s = HostContext();
    if (s.gauge) {
        s.gauge->SetRange(0, 100);
        s.gauge->SetValue(0);
        // The gauge text is fixed; the caller's text goes to the label.
        s.gauge->SetProgressText("Scan... ");
        s.gauge->SetShowPercent(true);
    }
    if (s.label)
        s.label->SetText(text ? text : "");
}

void HostProgressStep(const char* text, int percent)
{
    HostState& s = HostContext();
    // percent is passed unchanged against the 0..100 range that HostProgressBegin set.
    if (s.gauge)
        s.gauge->SetValue(percent);
    if (s.label)
        s.label->SetText(text ? text : "");
}

void HostProgressEnd()
{
    HostState& s = HostContext();
    if (s.gauge) {
        s.gauge->SetRange(0, 100);
        s.gauge->SetValue(0);
        s.gauge->SetProgressText("");
        s.gauge->SetShowPercent(false);
    }
    if (s.label)
        s.label->SetText("");
}

int HostPumpMessages()
{
    Services().PumpMessages();
    // Always 0.
    return 0;
}

// --- copy routine ----------------------------------------------------------------------

void* HostCopyMemory(void* destination, const void* source, std::size_t count)
{
    // The odd bytes first, one at a time, then whole words in ascending order.
    auto* d = static_cast<unsigned char*>(destination);
    const auto* src = static_cast<const unsigned char*>(source);
    // count 10 copies 2 bytes singly, then 8 with memcpy; count 3 skips the memcpy.
    std::size_t head = count % 4;
    for (std::size_t i = 0; i < head; ++i)
        d[i] = src[i];
    if (count > head)
        std::memcpy(d + head, src + head, count - head);
    return destination;
}

// HostReset sets this back to null.
void HostInstallCopyRoutine() { HostContext().EngineCopyRoutine = HostCopyMemory; }
