// PENDING: the file engine and object layout operations of the base class are not built yet.
// Each operation below fails with 789 and a text naming it, so that no caller mistakes it for
// success. The units of the file engine and the object layout replace these bodies; delete this
// file when the last of them lands.

#include "DZRemoteFile/DZBaseRemoteFile.h"

namespace {

template <typename Result>
Result NotBuiltYet(DZBaseRemoteFile* object, const char* operation, Result result)
{
    object->SetErrorCode(789, std::string(operation) + "() is not available in this build.");
    return result;
}

}  // namespace
