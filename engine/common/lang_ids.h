// The catalogue of the language file's entries that the program shows, by
// name. Each id is the index of the entry's "@n" line in its section of the
// built-in file (resources/lang/builtin.lng); a user's copy replaces the text
// at the same index. Code looks texts up only through these names, and
// tests/engine/common/lang_test.cpp checks that the built-in file holds
// every one. The other sections (menus, window controls, help) hold the
// windows' own texts, which the window forms carry.
//
// LangText (engine/common/lang.h, which includes this header) takes these
// names and no bare number; the language file's own test reads entries by
// number through LangEntryText.
#pragma once

// The error section (kLangErrorSection, "#*ERROR_SECTION*"): the engine's and
// the writers' messages. Its title is the caption of their error boxes.
enum LangErrorText : int {
    kLangInvalidDimension = 9,    // "Invalid output Dimension\nCannot initialise resize filter"
    kLangFileExists = 33,         // "already exists\nOverwrite the file ?"
    kLangCannotOpenAvi = 34,      // "Cannot open AVI file. Check that the directory exists and ..."
    kLangLameInitFailed = 35,     // "Failed to initialise Lame"
    kLangAudioCodecFailed = 36,   // "Failed to open audio codec"
    kLangAudioNotSelected = 37,   // "Audio codec not selected"
    kLangVideoNotSelected = 38,   // "Video codec not selected"
    kLangAviHeaderFailed = 39,    // "Failed to write the AVI header"
    kLangAudioWriteFailed = 41,   // "Failed to write audio data"
    kLangLameMissing = 42,        // "Lame library not loaded"
    kLangVideoWriteFailed = 43,   // "Failed to write video data"
    kLangAviCloseFailed = 44,     // "Failed to close the AVI file"
    kLangUnableToRead = 50,       // "Unable to read from"
    kLangUnableToOpen = 51,       // "Unable to open for input"
    kLangNotAnIfo = 52,           // "Unable to parse as an IFO-File"
    kLangIfoParsingFailed = 53,   // "IFO parsing failed"
    kLangTempFileOpen = 54,       // "Cannot open temporary file"
    kLangTempBufferMemory = 55,   // "Cannot allocate memory for the temporary buffer :("
    kLangTempFileWrite = 56,      // "Cannot write to temporary file"
    kLangAudioNotSupported = 59,  // "Audio format not supported"
    kLangNoSequenceHeader = 61,   // "Failed to parse file, no sequence header found"
    kLangIdctP4 = 64,             // "Please run the P4 release for IDCT P4"
    kLangExportNonAc3 = 65,       // "Cannot export non AC3 track"
    kLangDecoderInit = 66,        // "ZAVA2Rod: Error during decoder initialisation"
    kLangReadError = 67,          // "ZAVA2Rod: Error during reading input file"
    kLangSeekError = 68,          // "ZAVA2Rod: Error during seeking input file"
    kLangTooManyFrames = 69,      // "ZAVA2Rod: too much frames"
    kLangScanning = 71,           // "Scanning"
    kLangBufferingOnDisk = 72,    // "Buffering vob file on HDD"
    kLangBufferingInMemory = 73,  // "Buffering vob file in RAM"
    kLangWav48k = 79,             // "Cannot output 48KHz wave file. (Use 44.1KHz conversion)"
    kLangNoAspi = 80,             // "Direct access to the drive (ASPI) is not available. ..."
    kLangTwoPassSplit = 82,       // "Size splitting doesn't work in \"2 pass AVI\" mode. ..."
    kLangVideoInitFailed = 86,    // "Failed to initialise video codec. Check export format (YUY2,RGB)."
    kLangWrongAviSettings = 87,   // "Wrong settings block for AVI video codec. ... Continue ?"
};

// Every id above, for the test that checks the built-in file.
inline constexpr LangErrorText kLangErrorTexts[] = {
    kLangInvalidDimension, kLangFileExists,       kLangCannotOpenAvi,    kLangLameInitFailed,   kLangAudioCodecFailed,
    kLangAudioNotSelected, kLangVideoNotSelected, kLangAviHeaderFailed,  kLangAudioWriteFailed, kLangLameMissing,
    kLangVideoWriteFailed, kLangAviCloseFailed,   kLangUnableToRead,     kLangUnableToOpen,     kLangNotAnIfo,
    kLangIfoParsingFailed, kLangTempFileOpen,     kLangTempBufferMemory, kLangTempFileWrite,    kLangAudioNotSupported,
    kLangNoSequenceHeader, kLangIdctP4,           kLangExportNonAc3,     kLangDecoderInit,      kLangReadError,
    kLangSeekError,        kLangTooManyFrames,    kLangScanning,         kLangBufferingOnDisk,  kLangBufferingInMemory,
    kLangWav48k,           kLangNoAspi,           kLangTwoPassSplit,     kLangVideoInitFailed,  kLangWrongAviSettings,
};
