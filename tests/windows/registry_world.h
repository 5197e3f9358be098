// The world of one writeRegistry test under Wine: the DLL loaded by its
// exported names, the fake JVM and a key of the test's own under
// HKEY_CURRENT_USER, removed afterwards.
#ifndef WENDARO_TESTS_WINDOWS_REGISTRY_WORLD_H
#define WENDARO_TESTS_WINDOWS_REGISTRY_WORLD_H

#include "fake_jvm.h"
#include "wendaro_loader.h"
#include "wine_registry.h"

#include <gtest/gtest.h>

class RegistryWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.loaded()) << dll.problem();
        ASSERT_TRUE(key.created()) << key.path();
    }

    WendaroDll dll{wendaroPath()};
    FakeJvm jvm;
    TestKey key{HKEY_CURRENT_USER, perProcess("Software\\Wendaro\\WineTest")};
};

#endif
