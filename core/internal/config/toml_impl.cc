// The compiled part of toml++, once for the whole program.
#define TOML_IMPLEMENTATION
#include "core/internal/config/toml_lib.h"
