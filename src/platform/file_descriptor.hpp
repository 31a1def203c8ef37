#pragma once

#include <cstddef>

namespace brevane::platform {

// Writes all `size` bytes of `data` to `fd`, going on after a write that an
// interrupt cut short or that took only part of them; false once one fails.
bool writeAll(int fd, const void* data, size_t size);

// The same to a socket, where a peer that is gone fails the write instead of
// raising SIGPIPE.
bool sendAll(int socket, const void* data, size_t size);

// Reads exactly `size` bytes from `fd` into `data`, in as many reads as it
// takes; false if the file ends or a read fails first.
bool readAll(int fd, void* data, size_t size);

}  // namespace brevane::platform
