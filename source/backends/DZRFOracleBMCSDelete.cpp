// Oracle deletes of many objects: the service has no multi-object delete, so a list and the
// batches of a recursive folder removal come down to one DELETE an object (an object already
// gone counts as deleted), as the REST base's folder delete does.

#include "DZRemoteFile/DZRFOracleBMCS.h"

bool DZRFOracleBMCS::DeleteListInAnyOrder(const std::vector<std::string>& names)
{
    return DeleteEachRemoteFile(names);
}

bool DZRFOracleBMCS::GetRemoteFileListAndDelete(const std::string& folder, unsigned long batchSize,
                                                std::vector<std::string>& names)
{
    return ListAndDeleteInBatches(folder, batchSize, names);
}
