// Marks the classes and functions that the engine library exports to its hosts.
#pragma once

#define ZENTO_CONF_API __attribute__((visibility("default")))
