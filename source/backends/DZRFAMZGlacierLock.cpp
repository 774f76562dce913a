// The vault lock: a policy that denies deleting archives younger than so many days, initiated
// on the vault (named in it by its ARN, read from the vault's description) and then completed
// with the lock id the initiation returned.

#include "DZRemoteFile/DZRFAMZGlacier.h"

#include "DZRemoteFile/DZRFStringUtils.h"

#include <cstdint>
#include <limits>

namespace {

constexpr const char* kVaultLockStatementId = "dz_vault_lock";
// The policy body has always been sent from a buffer of this size, terminator included.
constexpr size_t kVaultLockBodyRoom = 1024;

// The policy document travels as a JSON string inside the body, so each of its own strings is
// escaped twice: once for the document, once for the body.
std::string VaultLockPolicyText(const std::string& text)
{
    return EscapeJsonText(EscapeJsonText(text));
}

std::string VaultLockPolicyBody(const std::string& vaultArn, int32_t days)
{
    return std::string("{\"Policy\":\"{\\\"Version\\\":\\\"2012-10-17\\\",\\\"Statement\\\":[{\\\"Sid\\\": \\\"") +
           VaultLockPolicyText(kVaultLockStatementId) +
           "\\\",\\\"Effect\\\": \\\"Deny\\\",\\\"Principal\\\":{ \\\"AWS\\\":\\\"*\\\"},\\\"Action\\\": "
           "\\\"glacier:DeleteArchive\\\",\\\"Resource\\\": \\\"" +
           VaultLockPolicyText(vaultArn) +
           "\\\",\\\"Condition\\\": {\\\"NumericLessThan\\\" : {\\\"glacier:ArchiveAgeInDays\\\" : \\\"" +
           std::to_string(days) + "\\\"}}}]}\"}";
}

}  // namespace

bool DZRFAMZGlacier::SetLock(const std::string& vault, unsigned long days, const std::string&)
{
    const auto lockVault = [&]() {
        // The policy states the days as a signed 32-bit number: a larger count would lock for
        // another number of days than asked.
        if (days > static_cast<unsigned long>(std::numeric_limits<int32_t>::max())) {
            SetErrorCode(44058, "SetLock - " + std::to_string(days) + " day(s) is not a lock period for vault " + vault);
            return false;
        }

        RequestInfo describe;
        describe.m_iRequestType = DZRF_HTTP_GET;
        describe.m_sKey = GetResourceName("");
        describe.m_bReplyNeeded = true;
        RESTObjectCallbackData description;
        if (!SendRequest(describe, &description))
            return false;
        const std::string vaultArn = description.MetaDataValue("vaultarn");
        if (vaultArn.empty()) {
            SetErrorCode(44137, "Failed to get vault arn.");
            return false;
        }

        const std::string body = VaultLockPolicyBody(vaultArn, static_cast<int32_t>(days));
        if (body.size() >= kVaultLockBodyRoom) {
            SetErrorCode(44058, "SetLock - the vault arn " + vaultArn + " is too long for the lock policy.");
            return false;
        }
        RequestInfo initiate;
        initiate.m_iRequestType = DZRF_HTTP_POST;
        initiate.m_sKey = GetResourceName("") + "/lock-policy";
        RESTObjectCallbackData initiated;
        if (!AttachRequestBody(body, initiate, initiated) || !SendRequest(initiate, &initiated))
            return false;
        const std::string lockId = initiated.MetaDataValue("lock-id");
        // Without the id the completion would address the policy itself, not this lock.
        if (lockId.empty()) {
            SetErrorCode(44023, "SetLock - the service named no lock id for vault " + vault);
            return false;
        }
        LogEventMessage(1, "SetVaultLock() - lock id: " + lockId);

        RequestInfo complete;
        complete.m_iRequestType = DZRF_HTTP_POST;
        complete.m_sKey = GetResourceName("") + "/lock-policy/" + lockId;
        RESTObjectCallbackData completed;
        return SendRequest(complete, &completed);
    };

    // The lock works on the named vault; the object's own root folder comes back on every road.
    const std::string kept = m_sRootFolder;
    SetRootFolderForRequests(vault);
    const bool locked = lockVault();
    if (locked)
        LogEventMessage(1, "SetLock() - Vault " + vault + " is locked with " + std::to_string(days) + " day(s) option");
    else
        LogEventMessage(1, "SetLock() - Error: " + GetLastErrorText());
    SetRootFolderForRequests(kept);
    return locked;
}
