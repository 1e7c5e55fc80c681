#include "engine/audio/mpa/mpa_bits.h"

void MpaBitsStart(MpaBitReader& reader, const uint8_t* data, int length)
{
    reader.data = data;
    reader.length = length;
    reader.position = 0;
    reader.window = 0;
    reader.bitsLeft = 0;
}

uint32_t MpaReadBitsRefill(MpaBitReader& reader, int count)
{
    // Keep the bits still in the window, then load up to three more bytes so
    // that at least count bits are available (the window holds at most 31
    // bits before a 16-bit read, so nothing is lost).
    uint32_t result = reader.window & ((1u << reader.bitsLeft) - 1);
    reader.window = result;
    while (reader.bitsLeft < 24) {
        const uint32_t byte = reader.position < reader.length ? reader.data[reader.position] : 0;
        reader.position++;
        reader.window = (reader.window << 8) | byte;
        reader.bitsLeft += 8;
    }
    reader.bitsLeft -= count;
    return (reader.window >> reader.bitsLeft) & ((1u << count) - 1);
}

uint32_t MpaCrcUpdate(uint32_t crc, const uint8_t* data, int bitCount)
{
    for (int i = 0; i < bitCount; i++) {
        const uint32_t bit = (data[i >> 3] >> (7 - (i & 7))) & 1;
        const uint32_t top = (crc >> 15) & 1;
        crc = (crc << 1) & 0xFFFF;
        if (top ^ bit)
            crc ^= 0x8005;
    }
    return crc;
}
