#include "platform/wine_server.h"

namespace tolvar {

// The IDE's registry is the system's own here: no prefix, no wineserver.
WineServerState wineServerState(const std::filesystem::path&) { return {}; }

}  // namespace tolvar
