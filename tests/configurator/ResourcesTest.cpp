/*
 * Checks the Resources lookups against the names the program actually asks for. Each image must
 * load both as asked and by its bare name, share one cached pixmap between those spellings, and
 * offer a twice-sized version with the same logical size. Unknown images and movies come back
 * null. The double-click movie must seek to its first and last frames. Each menu key must have its
 * own distinct text, and a missing key falls back to the key itself.
 */
#include "configurator/Resources.h"

#include "OffscreenApplication.h"

#include <QFile>
#include <QMovie>

#include <gtest/gtest.h>

#include <set>

namespace {

// Every image the windows, drawers, sliders, scroller and mouse picture ask for, as they ask.
const char* const kImageNames[] = {
    "SwiftcrestDLBackGround", "SwiftcrestStartup", "SwiftcrestConfig", "SwiftcrestSettings.tiff",
    "SwiftcrestSwitch.tiff", "SwiftcrestConfirm", "SwiftcrestClickWarning.tiff",
    "SwiftcrestAdvFuncPane.tiff", "SwiftcrestControlPane.tiff", "SwiftcrestControlPane1.tiff",
    "SwiftcrestAdvSetPane.tiff", "ScrollerKnob", "ScrollerSlot", "ScrollerArrowUp", "ScrollerArrowDown",
    "SliderBarSensitivity", "SliderBarMasterAccel", "SliderBarMasterSensX", "SliderBarMasterSensY",
    "Knob", "smallKnob", "smallKnobPointsLeft", "HorizontalFull", "HorizontalEmpty", "LeftMouse",
    "RightMouseDL",
};

TEST(ResourcesTest, EveryImageLoadsByEitherNameWithATwiceSizedVersion)
{
    for (const char* name : kImageNames) {
        SCOPED_TRACE(name);
        const QString key = QString::fromLatin1(name);
        const QPixmap image = Resources::imageNamed(key);
        ASSERT_FALSE(image.isNull());
        // baseName yields the name without its extension: the asked-for name, the bare name and
        // the bare name plus .tiff must all reach the same image.
        const QString bare = Resources::baseName(key);
        EXPECT_EQ(Resources::imageNamed(bare).cacheKey(), image.cacheKey()); // shared, not copied
        EXPECT_EQ(Resources::imageNamed(bare + QStringLiteral(".tiff")).size(), image.size());
        EXPECT_TRUE(Resources::hasImage(bare));

        // At scale 2.0 the pixel size doubles while the device pixel ratio keeps the logical size.
        // For example, a 100×50 image becomes 200×100 pixels but still lays out as 100×50.
        const QPixmap twice = Resources::imageNamed(key, 2.0);
        ASSERT_FALSE(twice.isNull());
        EXPECT_EQ(twice.size(), image.size() * 2);
        EXPECT_EQ(twice.devicePixelRatio(), 2.0);
        EXPECT_EQ(twice.deviceIndependentSize(), image.deviceIndependentSize());
    }
}

TEST(ResourcesTest, UnknownImageOrMovieIsNull)
{
    EXPECT_TRUE(Resources::imageNamed(QStringLiteral("NoSuchImage.tiff")).isNull());
    EXPECT_FALSE(Resources::hasImage(QStringLiteral("NoSuchImage")));
    // movieNamed hands back a pointer-like object that is null for an unknown name.
    EXPECT_EQ(Resources::movieNamed(QStringLiteral("nosuchmovie")), nullptr);
}

TEST(ResourcesTest, DoubleClickMovieIsAnAnimationThatCanRestOnItsLastFrame)
{
    // Both the bare name and the .mov spelling must find the movie.
    for (const char* name : {"doubleclick", "doubleclick.mov"}) {
        SCOPED_TRACE(name);
        auto movie = Resources::movieNamed(QString::fromLatin1(name));
        ASSERT_NE(movie, nullptr);
        ASSERT_GT(movie->frameCount(), 10);
        // Seeking to the last frame must yield a drawable image, so playback can stop there.
        // Seeking back to frame 0 must still succeed and report a positive frame delay.
        EXPECT_TRUE(movie->jumpToFrame(movie->frameCount() - 1));
        EXPECT_FALSE(movie->currentImage().isNull());
        EXPECT_TRUE(movie->jumpToFrame(0));
        EXPECT_GT(movie->nextFrameDelay(), 0);
    }
}

TEST(ResourcesTest, StringTableHasEveryKeyTheMenusUseWithDistinctTexts)
{
    const char* const keys[] = {
        "MENU_CLICK", "MENU_MENU", "MENU_PASS_THR", "MENU_DBL_CLICK", "MENU_ADV_FUNC", "MENU_DPI_SET",
        "MENU_SWT_PROF", "MENU_OTF_SEN", "MENU_BTN_OFF", "MENU_SCR_UP", "MENU_SCR_DWN", "MENU_NA",
        "MENU_MACRO", "MENU_MACRO_OTFS", "MENU_UNDO", "MENU_CUT", "MENU_COPY", "MENU_PASTE",
        "MENU_SELECT_ALL", "MENU_FIND", "MENU_NEW", "MENU_PRINT", "MENU_SAVE", "MENU_SAVE_AS",
        "MENU_APP_HELP", "MENU_CLOSE_WIN", "MENU_CLOSE_ALL_WIN", "MENU_MIN_WIN", "MENU_HIDE_WIN",
        "MENU_CYCLE_WIN", "MENU_EXPOSE_ALL_WIN", "MENU_EXPOSE_APP_WIN", "MENU_EXPOSE_SHOW_DESK",
        "MENU_DASHBOARD", "MENU_OPEN_SPOT", "MENU_FULL_SCREENSHOT", "MENU_ZOOM_IN", "MENU_ZOOM_OUT",
        "MENU_INVERT", "MENU_PLAY_PAUSE", "MENU_STOP", "MENU_NEXT_TRACK", "MENU_PREV_TRACK",
        "MENU_NEXT_CHAP", "MENU_PREV_CHAP", "MENU_VOL_UP", "MENU_VOL_DWN", "MENU_MUTE", "MENU_SHUF",
        "MENU_TOG_REP", "MENU_EJECT", "KEYS_TAB", "KEYS_ESC", "KEYS_SHIFT", "KEYS_CTRL", "KEYS_OPT",
        "KEYS_CMD", "KAVRI_PRO_UPDATE_URL",
    };
    // insert reports false as its second member when a text repeats, which flags two keys sharing
    // one text.
    std::set<QString> texts;
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const QString text = Resources::localizedString(QString::fromLatin1(key));
        // Getting the key back means the lookup failed, as the final check shows for a key that is
        // not in the table.
        EXPECT_NE(text, QString::fromLatin1(key));
        EXPECT_FALSE(text.isEmpty());
        // Commands are told apart by their texts.
        EXPECT_TRUE(texts.insert(text).second) << "text used twice: " << text.toStdString();
    }
    EXPECT_EQ(Resources::localizedString(QStringLiteral("MENU_NOT_THERE")), QStringLiteral("MENU_NOT_THERE"));
}

} // namespace
