// What libJov.so exports: the classes of the messaging model, with their type information (callers
// such as the export program read members of the exported classes and call through their virtual
// tables), and the library's configuration. Everything else stays hidden.
#pragma once

#define ZY_JOV_API __attribute__((visibility("default")))
// A private member of an exported class: the library's own, which no caller can name.
#define ZY_JOV_LOCAL __attribute__((visibility("hidden")))
