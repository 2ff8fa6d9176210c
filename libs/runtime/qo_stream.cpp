/*
 * Defines the stream's virtual destructor out of line, with default behaviour.
 */
#include "libs/runtime/qo_stream.h"

QoStream::~QoStream() = default;
