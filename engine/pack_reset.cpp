#include "engine/pack_parser.h"

// The stream tables live with the pack parser; while it keeps no state
// between sources there is nothing to return to its start.
void PackParserResetTables() {}
