// Feeds arbitrary bytes to the key store's hive parser. A hive file in the
// user's config folder is outside input: whatever it holds, parsing must end
// with a result or an error message, never a crash. What parses must also
// survive a round trip through Serialise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/keystore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KeyStore store;
    std::string error;
    if (!store.Parse(text, &error)) {
        if (error.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    // What Serialise writes must read back to the same text.
    const std::string saved = store.Serialise();
    KeyStore again;
    if (!again.Parse(saved, &error))
        std::abort();
    if (again.Serialise() != saved)
        std::abort();
    return 0;
}
