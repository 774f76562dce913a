/*
 * Checks that a DZRFInfo record starts empty, returns to that state on Reset, and shares nothing
 * with its copies; the last two rest on the record's own equality operator.
 */
#include "DZRemoteFile/DZRFInfo.h"

#include <gtest/gtest.h>

namespace {

// Gives a non-default value to each member set here, so a Reset or copy that misses one can show
// up as inequality. A member added to the record belongs here too.
DZRFInfo FilledInfo()
{
    DZRFInfo info;
    info.m_sName = "folder/object";
    info.m_llSize = 1234;
    info.m_llModifiedTime = 1700000000;
    info.m_sETag = "\"abc\"";
    info.m_sContentType = "text/plain";
    info.m_StandardHeaderMap["Cache-Control"] = "no-cache";
    info.m_PropertyMap["storage-class"] = "GLACIER";
    info.m_MetaDataMap["owner"] = "me";
    info.m_TagMap["project"] = "x";
    return info;
}

TEST(DZRFInfo, DefaultRecordIsEmptyWithZeroSizeAndTime)
{
    DZRFInfo info;
    EXPECT_EQ(info.m_llSize, 0);
    EXPECT_EQ(info.m_llModifiedTime, 0);
    EXPECT_TRUE(info.m_sName.empty());
    EXPECT_TRUE(info.m_PropertyMap.empty());
}

TEST(DZRFInfo, ResetOfFilledRecordEqualsDefault)
{
    DZRFInfo info = FilledInfo();
    info.Reset();
    EXPECT_EQ(info, DZRFInfo());
}

TEST(DZRFInfo, CopiesAreIndependent)
{
    const DZRFInfo source = FilledInfo();
    DZRFInfo copy = source;
    copy.m_MetaDataMap["owner"] = "someone else";
    copy.m_TagMap.clear();
    // source is const, so the map is read with at(), because operator[] may insert and does not
    // compile here.
    EXPECT_EQ(source.m_MetaDataMap.at("owner"), "me");
    EXPECT_EQ(source.m_TagMap.size(), 1u);

    DZRFInfo assigned;
    assigned = source;
    EXPECT_EQ(assigned, source);
    DZRFInfo moved = std::move(assigned);
    EXPECT_EQ(moved, source);
}

}  // namespace
