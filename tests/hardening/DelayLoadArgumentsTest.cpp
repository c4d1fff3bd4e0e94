// Linked as the updater is (delay-loaded imports, its entry point): the
// first call of a delay-loaded function, which goes through the delay-load
// helper, gets the floating-point arguments its caller passed. Every case
// is the first call of its function in the process (each runs once).
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "toolkit/FontResolver.h"
#include "toolkit/Gdiplus.h"

// The first call into oleaut32 at all: the DLL is loaded then, with both
// arguments in xmm0 and xmm1.
TEST(DelayLoadArguments, FirstCallIntoADll) {
    double result = 0;
    ASSERT_EQ(::VarR8Pow(2.0, 10.0, &result), S_OK);
    EXPECT_EQ(result, 1024.0);
}

// GDI+ loaded already; the first call of functions that take REALs in
// xmm0-xmm3 (a matrix) and in xmm1 (a font's size, as the toolkit makes it).
TEST(DelayLoadArguments, FirstCallOfAFunction) {
    CGdiplusScope gdiplus;
    ASSERT_TRUE(gdiplus.Started());

    Gdiplus::Matrix matrix(1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f);
    ASSERT_EQ(matrix.GetLastStatus(), Gdiplus::Ok);
    Gdiplus::REAL elements[6] = {};
    ASSERT_EQ(matrix.GetElements(elements), Gdiplus::Ok);
    const Gdiplus::REAL expected[6] = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(elements[i], expected[i]) << "element " << i;

    auto family = toolkit::ResolveFontFamily(L"Tahoma");
    ASSERT_TRUE(family);
    Gdiplus::Font font(family.get(), 17.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    ASSERT_EQ(font.GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(font.GetSize(), 17.0f);
}
