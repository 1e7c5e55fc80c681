// The running time of a DVD title's cells, measured from their own time
// stamps when the title is opened.
#pragma once

#include "engine/disc/title.h"

// For every cell of `title` that plays: the time from its first VOBU's
// first picture to where the next cell of its VOB starts (or to the end of
// its last VOBU, to a whole frame) becomes its PlaybackSeconds, where the
// navigation packs name the cell and the time lies near the IFO's for it
// (within 2% and a second); other cells keep the IFO's time. TotalSeconds
// becomes their sum. Reads one or two sectors a cell of the open input.
void MeasureCellTimes(TitleInfo& title);
