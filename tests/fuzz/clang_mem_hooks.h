// Force-included into every source of the fuzz build. The runtime calls its allocation
// hooks, which are std::atomic function pointers, as if they were functions: g++ takes
// the call through the atomic's conversion to the pointer, while clang finds its const
// and its const volatile conversion equally good and refuses the call. Here each call
// reads the pointer explicitly; declarations and other uses of the hooks are untouched,
// since a function-like macro expands only where a call's parenthesis follows.
#pragma once

#define qoMemAlloc(...) (qoMemAlloc.load()(__VA_ARGS__))
#define qoMemFree(...) (qoMemFree.load()(__VA_ARGS__))
