// What the platform library shows to the modules that link it. The library is built with hidden
// visibility; only what carries ZY_PLATFORM_API (functions, classes and the exception types that
// cross a module) is exported.
#pragma once

#define ZY_PLATFORM_API __attribute__((visibility("default")))
