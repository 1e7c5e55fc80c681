// The pack parser's reset for a new source, called when a title set opens.
#pragma once

// Returns the pack parser's stream tables to their start state so that the
// input starts afresh with the new source.
void PackParserResetTables();
