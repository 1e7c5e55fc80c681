// The decoding engine as the application sees it: open a title or MPEG
// files, scan, seek, take decoded frames with their PCM, close; the title
// table and its records; the settings records; the host services the
// application installs; the language texts. The application and the tools
// include this header and nothing else of the engine.
#pragma once

#include "engine/engine_api.h"
#include "engine/frame_convert.h"
#include "engine/frame_store.h"
#include "engine/host.h"
#include "engine/ifo.h"
#include "engine/lang.h"
#include "engine/settings.h"
#include "engine/title.h"
