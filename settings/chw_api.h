// What libChangewatch.so shows to its callers: the subscriber class and the Java-host exports. The
// library is built with hidden visibility; everything else in it is private to it.
#pragma once

#define CHW_API __attribute__((visibility("default")))
