// S3 object read: a ranged read that, for an object being restored from an archive tier, can
// wait for the restore to end, probing the object at a fixed step.

#include "DZRemoteFile/DZRFAMZS3.h"

bool DZRFAMZS3::ReadRemoteFile(const std::string& name, const std::string& localFile, long long offset, void* buffer,
                               long long length, long long& bytesRead)
{
    static const RecallWait wait = {"S3 Object restoring from Glacier in progress...",
                                    "Object restoring from Glacier is in progress.",
                                    [](const RESTObjectCallbackData& head) { return head.m_bRestoreInProgress; }};
    return ReadAfterRecall(name, localFile, offset, buffer, length, bytesRead, wait);
}
