// What libVrel.so exports: the object id, the record classes and the query interface. Everything
// else of the layer stays hidden.
#pragma once

#define ZY_VREL_API __attribute__((visibility("default")))
