// PENDING: Glacier operations that the vault-lock, inventory and archive-read units build. Each
// fails with 789 and a text naming it, so that no caller mistakes it for success; the units that
// build them delete their bodies here.

#include "DZRemoteFile/DZRFAMZGlacier.h"

bool DZRFAMZGlacier::SetLock(const std::string&, unsigned long, const std::string&)
{
    return NotBuiltYet("SetLock", false);
}

bool DZRFAMZGlacier::ReadRemoteFile(const std::string&, const std::string&, long long, void*, long long,
                                    long long& bytesRead)
{
    bytesRead = 0;
    return NotBuiltYet("ReadRemoteFile", false);
}

bool DZRFAMZGlacier::GetRemoteFileInfo(const std::string&, DZRFInfo&)
{
    return NotBuiltYet("GetRemoteFileInfo", false);
}

bool DZRFAMZGlacier::Inventory(const std::string&, const std::string&, unsigned long, const std::string&,
                               std::string&)
{
    return NotBuiltYet("Inventory", false);
}

bool DZRFAMZGlacier::Inventory(uint64_t, uint64_t, unsigned long, const std::string&, std::string&)
{
    return NotBuiltYet("Inventory", false);
}

bool DZRFAMZGlacier::GetInventoryResult(const std::string&, std::vector<DZRFInfo>&)
{
    return NotBuiltYet("GetInventoryResult", false);
}
