#pragma once

#include "configurator/ADialogController.h"
#include "configurator/CustomWindow.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

// Answers an ADialogController's dialogs and file panels without a human, in the order they
// open: each answer runs once its dialog's modal run has begun (or its panel is shown). A dialog
// or panel that opens with no answer left fails the test and is dismissed, so no test waits.
class DialogAnswers : public QObject {
public:
    using Answer = std::function<void(CustomWindow*)>;
    using SheetAnswer = std::function<void(QFileDialog*)>;

    explicit DialogAnswers(ADialogController& dialogs)
    {
        connect(&dialogs, &ADialogController::dialogOpened, this, [this](CustomWindow* window) {
            opened.push_back(window->objectName().toStdString());
            if (fAnswers.empty()) {
                ADD_FAILURE() << "no answer for " << opened.back();
                dismiss(window);
                return;
            }
            Answer answer = std::move(fAnswers.front());
            fAnswers.pop_front();
            // A dialog the answer left running longer than any test needs is dismissed: a fault
            // fails the test instead of waiting for a human.
            const std::size_t opening = ++fOpenings;
            fLastOpening[window] = opening;
            QTimer::singleShot(kWatchdogMs, this, [this, window, opening] {
                if (!window->isVisible() || fLastOpening[window] != opening) return;
                ADD_FAILURE() << window->objectName().toStdString() << " was left open";
                dismiss(window);
            });
            answer(window);
        });
        connect(&dialogs, &ADialogController::sheetOpened, this, [this](QFileDialog* sheet) {
            opened.push_back("sheet");
            if (fSheetAnswers.empty()) {
                ADD_FAILURE() << "no answer for a file panel";
                sheet->reject();
                return;
            }
            SheetAnswer answer = std::move(fSheetAnswers.front());
            fSheetAnswers.pop_front();
            answer(sheet);
        });
    }

    DialogAnswers& then(Answer answer)
    {
        fAnswers.push_back(std::move(answer));
        return *this;
    }
    DialogAnswers& thenSheet(SheetAnswer answer)
    {
        fSheetAnswers.push_back(std::move(answer));
        return *this;
    }
    // Clicks the buttons in order, as the user would.
    DialogAnswers& thenClick(std::initializer_list<QAbstractButton*> buttons)
    {
        std::vector<QAbstractButton*> list(buttons);
        return then([list](CustomWindow*) {
            for (QAbstractButton* button : list) QTest::mouseClick(button, Qt::LeftButton);
        });
    }
    // The panel chooses `path` and is accepted.
    DialogAnswers& thenChoose(const std::filesystem::path& path)
    {
        return thenSheet([path](QFileDialog* sheet) {
            sheet->selectFile(QString::fromStdString(path.string()));
            static_cast<QDialog*>(sheet)->accept(); // QFileDialog checks the name, as a click on its button
        });
    }

    bool allUsed() const { return fAnswers.empty() && fSheetAnswers.empty(); }

    // The dialogs (by window name) and panels ("sheet") as they opened.
    std::vector<std::string> opened;

    // The dialog's Escape answer: its Cancel, or its only button.
    static void dismiss(CustomWindow* window)
    {
        if (auto* escape = qobject_cast<QAbstractButton*>(window->property("escapeButton").value<QObject*>())) escape->click();
    }

private:
    static constexpr int kWatchdogMs = 10000;

    std::deque<Answer> fAnswers;
    std::size_t fOpenings = 0;
    std::map<CustomWindow*, std::size_t> fLastOpening;
    std::deque<SheetAnswer> fSheetAnswers;
};
