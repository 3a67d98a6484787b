// TEMPORARY until the shared rules module lands.
#pragma once
#include <cstdint>
void VALIDATEMOVE(char command, uint8_t from, uint8_t to, bool& ok);
