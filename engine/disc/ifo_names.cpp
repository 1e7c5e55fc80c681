// Language names and audio coding texts of the title table.
#include <cstdio>
#include <cstring>

#include "engine/disc/ifo.h"

namespace {

// A row of the language table: a two-letter code, whose third char only holds the literal's
// terminator, and the name shown for it. Only the first two bytes take part in a match.
struct LanguageRow {
    char code[3];
    const char* name;
};

// Searched in order: two blanks first, the ISO 639 codes, two zero bytes last.
const LanguageRow kLanguages[] = {
    {"  ", "Not Specified"},
    {"aa", "Afar"},
    {"ab", "Abkhazian"},
    {"af", "Afrikaans"},
    {"am", "Amharic"},
    {"ar", "Arabic"},
    {"as", "Assamese"},
    {"ay", "Aymara"},
    {"az", "Azerbaijani"},
    {"ba", "Bashkir"},
    {"be", "Byelorussian"},
    {"bg", "Bulgarian"},
    {"bh", "Bihari"},
    {"bi", "Bislama"},
    {"bn", "Bengali; Bangla"},
    {"bo", "Tibetan"},
    {"br", "Breton"},
    {"ca", "Catalan"},
    {"co", "Corsican"},
    {"cs", "Czech(Ceske)"},
    {"cy", "Welsh"},
    {"da", "Dansk"},
    {"de", "Deutsch"},
    {"dz", "Bhutani"},
    {"el", "Greek"},
    {"en", "English"},
    {"eo", "Esperanto"},
    {"es", "Espanol"},
    {"et", "Estonian"},
    {"eu", "Basque"},
    {"fa", "Persian"},
    {"fi", "Suomi"},
    {"fj", "Fiji"},
    {"fo", "Faroese"},
    {"fr", "Francais"},
    {"fy", "Frisian"},
    {"ga", "Irish"},
    {"gd", "Scots Gaelic"},
    {"gl", "Galician"},
    {"gn", "Guarani"},
    {"gu", "Gujarati"},
    {"ha", "Hausa"},
    {"he", "Hebrew"},
    {"hi", "Hindi"},
    {"hr", "Hrvatski"},
    {"hu", "Magyar"},
    {"hy", "Armenian"},
    {"ia", "Interlingua"},
    {"id", "Indonesian"},
    {"ie", "Interlingue"},
    {"ik", "Inupiak"},
    {"in", "Indonesian"},
    {"is", "Islenska"},
    {"it", "Italiano"},
    {"iu", "Inuktitut"},
    {"iw", "Hebrew"},
    {"ja", "Japanese"},
    {"ji", "Yiddish"},
    {"jw", "Javanese"},
    {"ka", "Georgian"},
    {"kk", "Kazakh"},
    {"kl", "Greenlandic"},
    {"km", "Cambodian"},
    {"kn", "Kannada"},
    {"ko", "Korean"},
    {"ks", "Kashmiri"},
    {"ku", "Kurdish"},
    {"ky", "Kirghiz"},
    {"la", "Latin"},
    {"ln", "Lingala"},
    {"lo", "Laothian"},
    {"lt", "Lithuanian"},
    {"lv", "Latvian, Lettish"},
    {"mg", "Malagasy"},
    {"mi", "Maori"},
    {"mk", "Macedonian"},
    {"ml", "Malayalam"},
    {"mn", "Mongolian"},
    {"mo", "Moldavian"},
    {"mr", "Marathi"},
    {"ms", "Malay"},
    {"mt", "Maltese"},
    {"my", "Burmese"},
    {"na", "Nauru"},
    {"ne", "Nepali"},
    {"nl", "Nederlands"},
    {"no", "Norsk"},
    {"oc", "Occitan"},
    {"om", "(Afan) Oromo"},
    {"or", "Oriya"},
    {"pa", "Punjabi"},
    {"pl", "Polish"},
    {"ps", "Pashto, Pushto"},
    {"pt", "Portugues"},
    {"qu", "Quechua"},
    {"rm", "Rhaeto-Romance"},
    {"rn", "Kirundi"},
    {"ro", "Romanian"},
    {"ru", "Russian"},
    {"rw", "Kinyarwanda"},
    {"sa", "Sanskrit"},
    {"sd", "Sindhi"},
    {"sg", "Sangho"},
    {"sh", "Serbo-Croatian"},
    {"si", "Sinhalese"},
    {"sk", "Slovak"},
    {"sl", "Slovenian"},
    {"sm", "Samoan"},
    {"sn", "Shona"},
    {"so", "Somali"},
    {"sq", "Albanian"},
    {"sr", "Serbian"},
    {"ss", "Siswati"},
    {"st", "Sesotho"},
    {"su", "Sundanese"},
    {"sv", "Svenska"},
    {"sw", "Swahili"},
    {"ta", "Tamil"},
    {"te", "Telugu"},
    {"tg", "Tajik"},
    {"th", "Thai"},
    {"ti", "Tigrinya"},
    {"tk", "Turkmen"},
    {"tl", "Tagalog"},
    {"tn", "Setswana"},
    {"to", "Tonga"},
    {"tr", "Turkish"},
    {"ts", "Tsonga"},
    {"tt", "Tatar"},
    {"tw", "Twi"},
    {"ug", "Uighur"},
    {"uk", "Ukrainian"},
    {"ur", "Urdu"},
    {"uz", "Uzbek"},
    {"vi", "Vietnamese"},
    {"vo", "Volapuk"},
    {"wo", "Wolof"},
    {"xh", "Xhosa"},
    {"yi", "Yiddish"},
    {"yo", "Yoruba"},
    {"za", "Zhuang"},
    {"zh", "Chinese"},
    {"zu", "Zulu"},
    {"\0\0", "???"},
};

// Indexed by the three-bit coding mode; mode 7 is reserved in DVD-Video.
const char* const kCodingNames[8] = {"AC3", "???", "MPEG1", "MPEG2x", "LPCM", "???", "DTS", "???"};

}  // namespace

const char* LanguageName(const uint8_t code[2])
{
    for (const LanguageRow& row : kLanguages)
        if (static_cast<uint8_t>(row.code[0]) == code[0] && static_cast<uint8_t>(row.code[1]) == code[1])
            return row.name;
    return "???";
}

const char* CodingModeName(int codingMode) { return kCodingNames[codingMode & 7]; }

// Looks the family up by coding mode. Unlike CodingModeName it checks the range instead of
// masking, so 8 or -1 give 0 rather than wrapping. Modes 2 and 3 share family 0xC0, so
// FindAudioTrack treats their stream numbers as one family's.
int AudioCodingFamily(int coding)
{
    // MPEG-2 extended audio travels as MPEG audio of the same number.
    static const int kFamily[8] = {0x80, 0, 0xC0, 0xC0, 0xA0, 0x88, 0x88, 0};
    return coding >= 0 && coding < 8 ? kFamily[coding] : 0;
}

std::string AudioStreamIdText(int codingMode, int streamNumber)
{
    // The base id for each coding mode; the stream number is added and the sum kept to one byte.
    // For LPCM (mode 4) stream 2, 0xA0 + 2 gives "0xA2"; a mode whose base is 0, such as 1, gives
    // the bare number, "0x02".
    static const int kIdBase[8] = {0x80, 0, 0xC0, 0xC8, 0xA0, 0x88, 0x88, 0};
    // Sixteen chars hold "0x", two hex digits and the terminator with room to spare, since the
    // value is masked to 0..0xFF.
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", (kIdBase[codingMode & 7] + streamNumber) & 0xFF);
    return text;
}

const char* CellFaultText(int fault)
{
    // Maps the two named faults to their message text; any other value, kCellFine included, gets
    // the general text.
    switch (fault) {
    case kCellSectorsReversed:
        return "its first sector lies after its last";
    case kCellIdZero:
        return "its cell id is 0";
    default:
        return "its entry cannot be right";
    }
}
