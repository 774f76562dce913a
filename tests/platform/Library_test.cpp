#include "platform/CJbLibrary.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using CosFunction = double (*)(double);

TEST(CJbLibrary, LoadsALibraryAndFindsItsFunctions)
{
    CJbLibrary library;
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetAddress("cos"), nullptr) << "nothing loaded yet";

    const CJbError loaded = library.Load("libm.so.6", false);
    ASSERT_FALSE(loaded.IsError()) << loaded.GetDetail();
    ASSERT_TRUE(library.IsLoaded());
    auto cosine = reinterpret_cast<CosFunction>(library.GetAddress("cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(library.GetAddress("no_such_function_here"), nullptr);
    void* address = nullptr;
    EXPECT_FALSE(library.GetAddress("cos", address).IsError());
    EXPECT_EQ(address, reinterpret_cast<void*>(cosine));
    const CJbError missing = library.GetAddress("no_such_function_here", address);
    ASSERT_TRUE(missing.IsError());
    EXPECT_EQ(address, nullptr);
    EXPECT_NE(missing.GetDetail().find("no_such_function_here"), std::string::npos) << missing.GetDetail();

    EXPECT_FALSE(library.Load("libc.so.6", false).IsError()) << "a second load keeps the first library";
    EXPECT_NE(library.GetAddress("cos"), nullptr);

    library.Unload();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetAddress("cos"), nullptr);
}

TEST(CJbLibrary, AMissingLibraryIsAnErrorThatSaysWhy)
{
    CJbLibrary library;
    const CJbError error = library.Load("libdzrf-no-such-library.so", false);
    ASSERT_TRUE(error.IsError());
    EXPECT_NE(error.GetDetail().find("libdzrf-no-such-library.so"), std::string::npos) << error.GetDetail();
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetAddress("cos"), nullptr);
}

}  // namespace
