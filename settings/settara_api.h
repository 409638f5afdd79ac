// What libSettara.so shows to its callers: the settings classes. The library is built with hidden
// visibility; everything else in it is private to it.
#pragma once

#define SETTARA_API __attribute__((visibility("default")))
