// The expert options wizard: the modal dialog in which the user sets
// everything about one job. Its first page holds the engine's input choices
// (title, angle, frame rate, audio track, subtitle, deinterlacing), its second
// page the output profile and every option of the job's options record on a
// notebook of seven tabs. Two further pages are never shown; they carry the
// built-in encoder's output settings (with the AVI compressor choice) from
// the job to "Finish".
//
// The form shows and forwards: what each control writes, and "Finish", are
// OptionsWizardModel's (wizard_model.h); the lists it offers are in
// option_lists.h. Modal result 1 ("Finish") means the job was rewritten; 2
// ("&Cancel", also Escape) means nothing of the job changed.
#pragma once

#include <QDialog>
#include <QHash>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

#include "app/core/job_list.h"
#include "app/gui/options_wizard/wizard_model.h"

class QAbstractButton;
class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QLineEdit;
namespace Ui {
// The form of the expert options wizard; the class keeps the form's own name.
class TSarnevoOutputOptionForm;
}  // namespace Ui

class TSarnevoOutputOptionForm : public QDialog {
    Q_OBJECT

public:
    TSarnevoOutputOptionForm(VobInfo& job, QWidget* parent = nullptr);
    ~TSarnevoOutputOptionForm() override;

    // The page, tab and control that get the focus when the form is shown.
    void SetFocusControl(FocusControl focus) { focus_ = focus; }
    // Replaces the compressor settings dialog of the hidden page (tests).
    void SetCodecEditor(AviCodecEditor editor) { codec_editor_ = std::move(editor); }

    OptionsWizardModel& Model() { return model_; }
    OPT_BLOCK* EditedOptBlock() { return model_.EditedOptBlock(); }
    // The profile of the selected entry; the first profile when none is selected.
    const OutputProfile& SelectedProfile() const;
    // Shows a record in every control of the notebook; writes nothing.
    void LoadOptBlockIntoControls(const OPT_BLOCK* record);
    // Makes the target list usable and fills the lists of the profile's family.
    void ShowTargetControls(const OutputProfile& profile);

    void reject() override;

public slots:
    void NextBtnClick();
    void BackBtnClick();
    void FinishBtnClick();
    void OptionPageControlChange(int index);
    void OutputProfileComboBoxChange(int index);
    void SegmentComboBoxChange(int index);
    void GotoFolderBtnClick();
    void OutputVideoFileButtonClick();
    void PadEditButtonClick();
    void CropEditButtonClick();
    void VCDRadioBoxClick();
    void RestoreBtnClick();
    void VolumeComboBoxChange(int index);
    void Check2ndCheckBoxClick();
    void AVIAudioComboBoxChange(int index);
    void AVIBtnClick();
    void AVI2ndBtnClick();
    void AVIAudioBtnClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Construction (FormCreate), in its order.
    void FormCreate();
    void FillProfileList();
    void FillVideoFormatList();
    void FillCommonLists(const std::vector<std::string>& audioBitrates);
    void LoadInputPage();
    void FillTrackLists(int title);
    void LoadOutputPages();
    void FillAviCodecList();
    void ConnectPages();
    void ConnectNotebook();
    void ConnectGeneralTab();
    void ConnectVideoTab();
    void ConnectAudioTab();
    void ConnectCodecTabs();
    void ConnectNumberControls();
    void ConnectExpertControls();

    // Loading, tab by tab.
    void LoadGeneralTab(const OPT_BLOCK& r);
    void LoadVideoTab(const OPT_BLOCK& r);
    void LoadAudioTab(const OPT_BLOCK& r);
    void LoadCodecTabs(const OPT_BLOCK& r);

    // What the pages that carry engine settings show now.
    InputPageState InputPageNow() const;
    OutputPageState OutputPageNow() const;

    // A control whose edits are written when the user leaves it: `write` runs
    // only when the control shows something else than it last showed.
    void BindExit(QLineEdit* edit, std::function<WizardReply()> write);
    void BindExit(QComboBox* box, std::function<WizardReply()> write);
    void BindExit(QAbstractSpinBox* spin, std::function<WizardReply()> write);
    void BindTextPair(QAbstractButton* check, QLineEdit* edit,
                      std::function<WizardReply(bool on, const std::string& text)> write);
    void AddExit(QWidget* control, std::function<WizardReply()> write);
    void RunExit(QWidget* control);
    void MarkShown(QWidget* control);
    void MarkAllShown();
    bool Changed(QWidget* control) const;
    bool RefusedAgain(QWidget* control) const;
    // Shows a handler's reply: a reload of the whole record or the control's
    // new text or value, then its message in a box captioned "ERROR".
    void Apply(QWidget* control, const WizardReply& reply);
    // One box at a time: a message asked for while a box is open is dropped.
    void ShowError(const std::string& text);
    // Shows the page and tab that hold a notebook control.
    void Reveal(QWidget* control);
    // Writes every control that shows something else than it last wrote, in
    // the notebook's order, then checks the audio choices against each
    // other; false at the first refusal (its box shown, its control focused).
    bool CommitShownControls();
    // The sample rate and channels against the chosen audio codec; false with
    // a box and the focus on the field the codec does not take.
    bool CheckAudioChoices();
    void EditBands(QLineEdit* edit);
    void ConfigureCompressor(int pass);

    std::unique_ptr<Ui::TSarnevoOutputOptionForm> ui_;
    OptionsWizardModel model_;
    FocusControl focus_ = FocusControl::kNone;
    AviCodecEditor codec_editor_;
    bool loading_ = false;
    bool box_open_ = false;                                // an error box is shown
    bool closing_ = false;                                 // "Finish" or "&Cancel" is closing the form
    QHash<QWidget*, QVariant> shown_;                      // what each exit control last showed
    QHash<QWidget*, std::function<WizardReply()>> exits_;  // each exit control's handler
    std::vector<QWidget*> exit_order_;                     // the exit controls in notebook order
    QHash<QObject*, QWidget*> exit_editors_;               // the widget that takes a control's focus
    // The controls whose shown value was refused since the record last
    // changed, and that value: leaving one again with it shows no second box.
    QHash<QWidget*, QVariant> refused_;
    InputPageState input_loaded_;
    OutputPageState output_loaded_;
};
