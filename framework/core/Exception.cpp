#include "Exception.h"

#include <dlfcn.h>

namespace {
// Offset of a code address into the module (executable or library) that holds it.
quintptr moduleOffset(const void *address)
{
    Dl_info info{};
    if (address && dladdr(address, &info) && info.dli_fbase)
        return reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase);
    return reinterpret_cast<quintptr>(address);
}
}

Exception::Exception(QString message)
    : message_(std::move(message)), utf8_(message_.toUtf8()),
      address_(moduleOffset(__builtin_return_address(0)))
{
}
