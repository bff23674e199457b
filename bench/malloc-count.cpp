// SPDX-License-Identifier: GPL-2.0-or-later
// Every heap allocation of the process, counted where they all meet: malloc.
// operator new, libobs's bmalloc (settings objects, strings), Qt's and
// FreeType's own all come here. glibc lets a program replace malloc and its
// kin; these forward to glibc's own.
#include "bench-common.hpp"

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *p, size_t size);
void __libc_free(void *p);
}

std::atomic<long> allocations{0};

namespace {
thread_local long allocationsOnThread = 0;

inline void count()
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	++allocationsOnThread;
}
} // namespace

long threadAllocations()
{
	return allocationsOnThread;
}

extern "C" void *malloc(size_t size)
{
	count();
	return __libc_malloc(size);
}

extern "C" void *calloc(size_t count_, size_t size)
{
	count();
	return __libc_calloc(count_, size);
}

extern "C" void *realloc(void *p, size_t size)
{
	count();
	return __libc_realloc(p, size);
}

extern "C" void free(void *p)
{
	__libc_free(p);
}
