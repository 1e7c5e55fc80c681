// Helpers shared by the option setter files; not part of the record's interface.
#pragma once

#include <string>

#include "app/core/opt_block.h"

// Sets error_flag and error_text := before + text + after. The user's text is
// cut (at a character boundary) so that the whole message stays within
// kOptTextLimit characters and keeps its ending.
void OptFail(OPT_BLOCK& record, const char* before, const char* text, const char* after);
// A whole message without user text.
void OptFail(OPT_BLOCK& record, const char* message);
