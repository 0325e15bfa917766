#pragma once

#include "copy/Exception.h"

// A text that was to be read as a number is not one.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
