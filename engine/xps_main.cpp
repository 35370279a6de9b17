#include "engine/xps_main.h"

namespace engine {

int
xps_main(int, char**)
{
    return 1;
}

}  // namespace engine
