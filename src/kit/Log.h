// The platform log: printf-style, one line per call, to stderr or the host's sink.
#pragma once

namespace kit {

void log(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kit
