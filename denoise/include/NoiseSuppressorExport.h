// Marks the classes libNoiseSuppressor.so exports; everything else in the library stays hidden.
#pragma once

#define DOROZ_EXPORT __attribute__((visibility("default")))
