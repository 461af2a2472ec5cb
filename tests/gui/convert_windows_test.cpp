/*
 * Drives the converter's dialogs and panels on real widgets and checks what they leave in the
 * presets, the settings file and the shared options. A test sets globals such as ConvID and
 * OutPath first, because the windows read them when shown, then finds controls by object name,
 * edits or clicks them, and compares the globals afterwards. The presets are rebuilt around each
 * test, since saving a dialog changes them for the whole process. Message boxes and the folder
 * choice are replaced by fakes that answer at once, so no test waits for a user.
 */
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "convert/conv_presets.h"
#include "convert/converter.h"
#include "app/convert/gui/conv_settings_win.h"
#include "app/convert/gui/converter_page.h"
#include "app/convert/gui/output_options_win.h"
#include "app/convert/gui/read_file_info_win.h"
#include "app/shell/gui/message_service.h"
#include "platform/ini_profile_file.h"
#include "platform/main_window_queue.h"
#include "platform/services.h"
#include "fake_services.h"
#include "qtest_main.h"
#include "tasks/options.h"
#include "tasks/task_table.h"

namespace {

// Keeps the texts in the order they were given, questions and notices in one list, so a test can
// check both what was said and that nothing more was said.
class RecordingMessages : public TMessageService {
 public:
  std::vector<QString> shown;
  // The reply to every question; true stands for Yes.
  bool answer = true;
  void Inform(QWidget*, const QString& text) override { shown.push_back(text); }
  bool AskYesNo(QWidget*, const QString& text) override {
    shown.push_back(text);
    return answer;
  }
};

// Stands in for the folder dialog. The folder argument works both ways: it brings the starting
// folder in and takes the choice out, and it is left alone when the choice is cancelled.
class FixedBrowser : public FolderBrowser {
 public:
  std::string answer;  // empty: cancelled
  std::string asked_caption, asked_start;
  bool Browse(void*, std::string& folder, const std::string& caption, const std::string&, unsigned) override {
    asked_caption = caption;
    // Must be saved before folder is overwritten with the answer below.
    asked_start = folder;
    if (answer.empty()) return false;
    folder = answer;
    return true;
  }
};

// The button group is named after its box with "Buttons" added, so "grpAudioCodec" is looked up as
// "grpAudioCodecButtons". The index is the button's id in that group and has to exist there, as
// button() gives null for an unknown id. A failed QVERIFY leaves only this helper; the calling
// test goes on.
void SetRadio(QWidget* dlg, const char* group, int index) {
  auto* g = dlg->findChild<QButtonGroup*>(QString(group) + "Buttons");
  QVERIFY(g != nullptr);
  g->button(index)->setChecked(true);
}

// Gives the id of the checked button, or -1 when none is checked.
int Radio(QWidget* dlg, const char* group) {
  return dlg->findChild<QButtonGroup*>(QString(group) + "Buttons")->checkedId();
}

// The click's handlers run before this returns, so the caller can check the result on its next
// line.
void Click(QWidget* w, const char* name) { w->findChild<QPushButton*>(name)->click(); }

}  // namespace

class ConvertWindowsTest : public QObject {
  Q_OBJECT

 private:
  std::shared_ptr<RecordingMessages> messages_;

  // Throws the presets away and builds them again, so that options changed by an earlier test are
  // gone. The groups must exist before the load can fill them in.
  void Presets() {
    FreeConvertPresets();
    InitConvertFmtGroups();
    LoadConvertPresets("");
  }

 private slots:
  void init() {
    messages_ = std::make_shared<RecordingMessages>();
    SetMessageService(messages_);
    Presets();
    MainWindowQueue::Instance().Reset();
    MainWindowQueue::Instance().SetMainThread(std::this_thread::get_id());
  }

  void cleanup() {
    FreeConvertPresets();
    SetMessageService(nullptr);
    DownTasks.Clear();
    EncoderSlotBusy = {0, 0};
    ConvertJobQueue.clear();
    MainWindowQueue::Instance().Reset();
  }

  // Preset 1 is an audio one: the dialog is low, hides the video panel and writes its keys with
  // the prefix "MP3CD-".
  void settingsDialogAudioPreset() {
    const std::string file = sqtest::MakeTempDir("settings") + "/settings.ini";
    // The file has to exist beforehand, because saving does not make a missing one.
    sqtest::WriteFile(file, "[AudioConverter]\n");
    ConvID = 1;
    // Changed before the dialog is made, so the radio button checked below shows that the dialog
    // reads the preset's current options.
    ConvertFmtAt(1)->CurOptions.AudioChannel = 1;
    TConvSettingsWin dlg;
    dlg.SettingsPath = file;
    dlg.show();
    QCOMPARE(dlg.height(), 240);
    QVERIFY(!dlg.VideoSettingsPanel()->isVisible());
    QCOMPARE(Radio(&dlg, "grpAudioChannels"), 1);
    QCOMPARE(Radio(&dlg, "grpAudioSampleRate"), 4);
    QCOMPARE(Radio(&dlg, "grpAudioCodec"), 4);

    dlg.findChild<QCheckBox*>("chkAudioVolume")->setChecked(true);
    QVERIFY(dlg.findChild<QLineEdit*>("edtAudioVolume")->isEnabled());
    // The blanks are there on purpose: a number is accepted with spaces around it and stored as
    // 300.
    dlg.findChild<QLineEdit*>("edtAudioVolume")->setText(" 300 ");
    SetRadio(&dlg, "grpAudioChannels", 2);
    Click(&dlg, "ButtSave");
    QVERIFY(!dlg.isVisible());
    // A reference into the preset itself, so it must not be used after FreeConvertPresets further
    // down.
    const TConvertOptions& o = ConvertFmtAt(1)->CurOptions;
    QCOMPARE(o.AudioChannel, 2);
    QCOMPARE(int(o.AdjustVolume), 1);
    QCOMPARE(o.VolumeValue, 300);
    // Saving touches the current options only; the defaults stay at 256, so there is something to
    // go back to.
    QCOMPARE(ConvertFmtAt(1)->DefaultOptions.VolumeValue, 256);
    // Five keys, audio section only; the audio bit rate is not written.
    IniProfileFile ini(file);
    QCOMPARE(ini.ReadString("AudioConverter", "MP3CD-AdjustVolume", "?"), std::string("1"));
    QCOMPARE(ini.ReadString("AudioConverter", "MP3CD-VolumeValue", "?"), std::string("300"));
    QCOMPARE(ini.ReadString("AudioConverter", "MP3CD-AudioChannel", "?"), std::string("2"));
    QVERIFY(ini.ValueExists("AudioConverter", "MP3CD-AudioSampleRate"));
    QVERIFY(ini.ValueExists("AudioConverter", "MP3CD-AudioEncoder"));
    QVERIFY(!ini.ValueExists("AudioConverter", "MP3CD-Bitrate-Audio"));
    QVERIFY(!ini.SectionExists("VideoConverter"));
    // The next start reads the saved values back.
    FreeConvertPresets();
    InitConvertFmtGroups();
    // This time the path is given, so the saved 300 takes the place of the built-in 256.
    LoadConvertPresets(file);
    QCOMPARE(ConvertFmtAt(1)->CurOptions.VolumeValue, 300);
    QCOMPARE(ConvertFmtAt(1)->CurOptions.AudioChannel, 2);
  }

  // Preset 17 is a video one: the dialog is taller, shows the video panel and writes to the
  // "VideoConverter" section with the prefix "MKV-".
  void settingsDialogVideoPreset() {
    const std::string file = sqtest::MakeTempDir("settings") + "/settings.ini";
    // An empty file is enough; saving adds the section.
    sqtest::WriteFile(file, "");
    ConvID = 17;
    TConvSettingsWin dlg;
    dlg.SettingsPath = file;
    dlg.show();
    QCOMPARE(dlg.height(), 470);
    QVERIFY(dlg.VideoSettingsPanel()->isVisible());
    QCOMPARE(dlg.findChild<QComboBox*>("cboFrameSize")->currentText(), QString("640x360"));
    QCOMPARE(dlg.findChild<QComboBox*>("cboFrameSize")->count(), 34);
    // Unlike the numbers, the frame size is kept as typed, so the spaces are still there in the
    // stored option.
    dlg.findChild<QComboBox*>("cboFrameSize")->setEditText(" 800x600 ");
    dlg.findChild<QLineEdit*>("edtVideoBitRate")->setText("fast");
    dlg.findChild<QLineEdit*>("edtAudioBitRate")->setText("96");
    SetRadio(&dlg, "grpAspectRatio", 2);
    Click(&dlg, "ButtSave");
    const TConvertOptions& o = ConvertFmtAt(17)->CurOptions;
    QCOMPARE(o.VideoFrameSize, std::string(" 800x600 "));
    QCOMPARE(o.BitrateVideo, 3000);  // letters keep the old number
    QCOMPARE(o.BitrateAudio, 96);
    QCOMPARE(o.AspectRatio, 2);
    IniProfileFile ini(file);
    QCOMPARE(ini.ReadString("VideoConverter", "MKV-Bitrate-Video", "?"), std::string("3000"));
    QCOMPARE(ini.ReadString("VideoConverter", "MKV-Bitrate-Audio", "?"), std::string("96"));
    QCOMPARE(ini.ReadString("VideoConverter", "MKV-AspectRatio", "?"), std::string("2"));
    QVERIFY(ini.ValueExists("VideoConverter", "MKV-VideoFrameSize"));
    QVERIFY(ini.ValueExists("VideoConverter", "MKV-VideoEncoder"));
    QVERIFY(ini.ValueExists("VideoConverter", "MKV-VideoFrameRate"));

    // Default then Cancel leaves the preset as it is; the next showing reloads it.
    dlg.show();
    Click(&dlg, "ButtDefault");
    // Default has changed only the controls at this point: the box shows 640x360 while the preset
    // still holds the size saved above.
    QCOMPARE(dlg.findChild<QComboBox*>("cboFrameSize")->currentText(), QString("640x360"));
    Click(&dlg, "ButtCancel");
    QCOMPARE(ConvertFmtAt(17)->CurOptions.BitrateAudio, 96);
    dlg.show();
    QCOMPARE(dlg.findChild<QLineEdit*>("edtAudioBitRate")->text(), QString("96"));
    dlg.close();

    // Without a settings file nothing is written and no file is made.
    const std::string none = sqtest::MakeTempDir("nofile") + "/settings.ini";
    // The directory exists and only the file is missing, so a file could have been made here; its
    // absence shows that the dialog did not try. The click on Save still closes the dialog.
    dlg.SettingsPath = none;
    dlg.show();
    Click(&dlg, "ButtSave");
    QVERIFY(!sqtest::Exists(none));
    QVERIFY(!dlg.isVisible());
  }

  // Runs the converter against the real view. Both calls finish their work before they return, so
  // the box is already gone and the test relies on the view's BoxesOpened and LastBoxShown.
  void readBoxFollowsTheQueue() {
    QWidget owner;
    TQtConverterView view(&owner);
    TConverter conv(view);
    const std::string dir = sqtest::MakeTempDir("read");
    sqtest::WriteFile(dir + "/a.txt", "not media");
    // User files: the box shows; a file that is not media is not queued; the box is closed.
    ReadInfoQueue = {dir + "/a.txt"};
    // The first argument is 1 for files the user added and 0 for a task's file, and that decides
    // whether the box is shown.
    conv.OnAddConvertFiles(1, 0);
    QCOMPARE(view.BoxesOpened, 1);
    QVERIFY(view.LastBoxShown);
    QVERIFY(view.ReadBox() == nullptr);
    QVERIFY(ReadInfoQueue.empty());
    QVERIFY(ConvertJobQueue.empty());
    // The refused file still gets an entry in the file list, with its own state, although no job
    // is queued for it.
    QVERIFY(!ConvFileInfos.empty());
    QCOMPARE(ConvFileInfos.back().ConvFileName, dir + "/a.txt");
    QCOMPARE(ConvFileInfos.back().ConvState, 4);
    // A task's file: the box stays hidden.
    ReadInfoQueue = {dir + "/b.txt"};
    // No file b.txt was written; the box is opened and counted all the same, but kept hidden.
    conv.OnAddConvertFiles(0, 3);
    QCOMPARE(view.BoxesOpened, 2);
    QVERIFY(!view.LastBoxShown);

    TReadFileInfoWin box;
    QCOMPARE(box.windowTitle(), QString("Read File information"));
    // The box itself is not shown, so isVisible would be false in any case; isVisibleTo asks
    // whether the button would appear together with the box.
    QVERIFY(!box.findChild<QPushButton*>("ButtCancel")->isVisibleTo(&box));
    box.SetProgress(50, "song.mp3");
    QCOMPARE(box.Gauge1()->value(), 50);
    QCOMPARE(box.ReadFileName()->text(), QString("song.mp3"));
    ReadInfoCancelled = false;
    box.ButtCancelClick();
    QVERIFY(ReadInfoCancelled);
    // The flag is global and cleanup does not touch it, so it is put back here.
    ReadInfoCancelled = false;
  }

  // The converter, the page and the settings dialog are joined through one view, as the commands
  // need all of them. The shell and the folder browser are fakes that record what they were asked.
  void pageCommands() {
    QWidget owner;
    TQtConverterView view(&owner);
    TConverter conv(view);
    TConvSettingsWin settings;
    TConverterPage page(view, settings);
    auto shell = sqtest::InstallFakeShell();
    auto browser = std::make_shared<FixedBrowser>();
    SetFolderBrowser(browser);

    // Settings shows the dialog modally.
    ConvID = 3;
    Click(&page, "ButtTargetFmtSettings");
    // The click returns while the dialog is still open: it is modal but does not run its own loop,
    // otherwise the test would stop at the click.
    QVERIFY(settings.isVisible());
    QVERIFY(settings.isModal());
    settings.close();

    // The folder choice appends "/" and becomes OutPath; a cancelled choice changes nothing.
    const std::string chosen = sqtest::MakeTempDir("music");
    browser->answer = chosen;
    Click(&page, "ButtSelDestFolder");
    QCOMPARE(browser->asked_caption, std::string("Select Output Folder"));
    QCOMPARE(page.OutPathBox()->text(), QString::fromStdString(chosen + "/"));
    QCOMPARE(OutPath.Get(), chosen + "/");
    // An empty answer makes the fake report a cancelled choice, so OutPath must keep the folder
    // chosen before.
    browser->answer.clear();
    Click(&page, "ButtSelDestFolder");
    QCOMPARE(OutPath.Get(), chosen + "/");
    Click(&page, "ButtConvOpenFolder");
    QCOMPARE(shell->Opened(), std::vector<std::string>{chosen + "/"});

    // The check boxes set the settings they stand for.
    page.Overwrite()->setChecked(false);
    QVERIFY(!ConvOverwrite);
    // Both directions are tried, because setting a check box to the state it already has sends no
    // signal and would prove nothing.
    page.Overwrite()->setChecked(true);
    QVERIFY(ConvOverwrite);
    page.SaveSameFolder()->setChecked(false);
    QVERIFY(!ConvSameAsFolder);
    QCOMPARE(page.ConvertList()->columnCount(), 8);
    QCOMPARE(page.ConvertList()->headerItem()->text(6), QString("Current Time"));

    // "Convert selected files" refuses what it cannot take.
    ConvID = 0;
    // The target format is checked before the files: the list is empty in both calls, yet with
    // ConvID 0 only the format is complained about.
    conv.ConvertSelectedFiles({});
    ConvID = 1;
    conv.ConvertSelectedFiles({});
    QCOMPARE(messages_->shown.size(), size_t(2));
    QCOMPARE(messages_->shown[0], QString("Select the target format"));
    QCOMPARE(messages_->shown[1], QString("No files need to be converted"));
    // Start posts the start message and nothing else.
    conv.StartOnConverterPage();
    // The queue is not drained, so the message stays pending and can be counted without starting a
    // conversion.
    QCOMPARE(MainWindowQueue::Instance().Pending(), size_t(1));
    // Stop with no busy slot asks nothing.
    conv.StopConversions();
    // Still the two texts from above, so no question was added.
    QCOMPARE(messages_->shown.size(), size_t(2));

    // cleanup does not reset the browser, so it is released here.
    SetFolderBrowser(nullptr);
  }

  // The presets made by init are freed first, so the panel has to fill its list by itself on the
  // first showing.
  void infoPanelTargetBox() {
    QWidget owner;
    TQtConverterView view(&owner);
    TConverterInfoPanel panel(view);
    FreeConvertPresets();
    // The group number, "_" and the preset number: group 2, preset 12. It agrees with ConvID
    // below.
    OutputSelFmt = "2_12";
    ConvID = 12;
    NeedConvert = true;
    OutPath = "/tmp/out/";
    panel.FirstShow();
    QCOMPARE(panel.ConvertFmtNewList()->count(), 19);
    // The list mixes group rows with presets and counts from 0. Two group rows and eleven presets
    // stand before preset 12, so it is at row 13.
    QCOMPARE(panel.ConvertFmtNewList()->currentIndex(), 13);
    QVERIFY(panel.ConvertFmtNewList()->currentText().contains("iPod Video(Apple Quick Time MOV)"));
    QCOMPARE(panel.ConvertFmtNewList()->maxVisibleItems(), 10);
    // The name of the picture is kept in a dynamic property, which can be compared where the drawn
    // image could not; it follows the group of the chosen preset.
    QCOMPARE(panel.ConvFmtImage()->property("Bitmap").toString(), QString("OutputVideo"));
    QVERIFY(panel.NeedConvertBox()->isChecked());
    QCOMPARE(panel.OutputPathBox()->text(), QString("/tmp/out/"));
    // A group row moves on to its first preset.
    panel.ConvertFmtNewListSelect(0);
    QCOMPARE(panel.ConvertFmtNewList()->currentIndex(), 1);
    QCOMPARE(ConvID, 1);
    // Choosing the row updates the text form as well as ConvID, so the two keep naming the same
    // preset.
    QCOMPARE(OutputSelFmt.Get(), std::string("1_1"));
    QCOMPARE(panel.ConvFmtImage()->property("Bitmap").toString(), QString("OutputAudio"));
    panel.NeedConvertBox()->setChecked(false);
    QVERIFY(!NeedConvert);
    NeedConvert = false;
  }

  // The form state goes into the dialog, two controls are changed, and the same state is written
  // back. The changed fields must take the new values and the others must come back as they went
  // in.
  void outputOptionsFormRoundTrip() {
    TOutputForm f;
    f.mmoAVFileInfo = "File Size: 2.00 KB\r\nDuration: 00:00:02.000";
    f.grpFormats = 6;
    f.grpAudioCodec = 4;
    f.cboFrameSize = "640x360";
    f.chkWaterMark = true;
    TfrmOption dlg;
    dlg.LoadFrom(f);
    QCOMPARE(dlg.windowTitle(), QString("Output Options"));
    QVERIFY(dlg.findChild<QPlainTextEdit*>("mmoAVFileInfo")->toPlainText().contains("File Size: 2.00 KB"));
    // The test gave no output path, so the field shows this text in its place.
    QCOMPARE(dlg.findChild<QLineEdit*>("edtOutPath")->text(), QString("<same as input>"));
    SetRadio(&dlg, "grpFormats", 21);
    dlg.findChild<QLineEdit*>("edtAudioBitRate")->setText("160");
    dlg.StoreInto(f);
    QCOMPARE(f.grpFormats, 21);
    QCOMPARE(f.grpAudioCodec, 4);
    QCOMPARE(f.edtAudioBitRate, std::string("160"));
    QCOMPARE(f.cboFrameSize, std::string("640x360"));
    QVERIFY(f.chkWaterMark);
  }

  // The frame-size list, crop and pad, clip, hook and filter controls show and store their
  // fields of the form state; a check box switches its edit boxes.
  void outputOptionsFormFiltersAndClip() {
    TOutputForm f;
    f.chkPad = true;
    f.edtPadLeft = "8";
    f.chkRotate = true;
    f.edtRotate = "90";
    f.chkContrast = true;
    f.trbContrast = -40;
    f.chkAudioHook = true;
    f.edtStartTime = "00:00:01.000";
    // This field tells whether clipping is possible at all, not whether it is chosen: when false,
    // both the check box and its track bar are disabled.
    f.chkCutClipEnabled = false;
    TfrmOption dlg;
    dlg.LoadFrom(f);
    auto edit = [&](const char* name) { return dlg.findChild<QLineEdit*>(name); };
    auto check = [&](const char* name) { return dlg.findChild<QCheckBox*>(name); };
    // Their check boxes are off in the form state, so these edits must be disabled after loading.
    // The name is passed as the message, so that a failure tells which control it was.
    for (const char* name : {"edtCropTop", "edtCropBottom", "edtCropLeft", "edtCropRight", "edtAudioVolume"}) {
      QVERIFY2(edit(name) != nullptr, name);
      QVERIFY2(!edit(name)->isEnabled(), name);
    }
    for (const char* name : {"edtPadTop", "edtPadLeft", "edtRotate"}) QVERIFY2(edit(name)->isEnabled(), name);
    QCOMPARE(edit("edtPadLeft")->text(), QString("8"));
    QCOMPARE(edit("edtStartTime")->text(), QString("00:00:01.000"));
    // An end time that was not set is shown as "N/A".
    QCOMPARE(edit("edtEndTime")->text(), QString("N/A"));
    QVERIFY(!check("chkCutClip")->isEnabled());
    QVERIFY(!dlg.findChild<QSlider*>("TrackBar1")->isEnabled());
    QCOMPARE(dlg.findChild<QSlider*>("trbContrast")->value(), -40);

    // The edits follow the check box at once, without another load.
    check("chkCrop")->setChecked(true);
    QVERIFY(edit("edtCropRight")->isEnabled());
    edit("edtCropRight")->setText("16");
    check("chkVertFlip")->setChecked(true);
    check("chkVideoOutputHook")->setChecked(true);
    dlg.findChild<QSlider*>("trbSaturation")->setValue(55);
    // Takes the slider from the loaded -40 back to 0, which is the value stored further down.
    dlg.findChild<QPushButton*>("trbContrastReset")->click();
    auto* sizes = dlg.findChild<QComboBox*>("cboFrameSize1");
    QCOMPARE(sizes->count(), 30);
    sizes->setCurrentIndex(27);
    // setCurrentIndex does not send textActivated, which Qt keeps for a choice made by the user,
    // so the test sends it itself. The dialog then copies the entry into the edit named
    // cboFrameSize, and it is that edit which is stored.
    emit sizes->textActivated(sizes->currentText());
    QCOMPARE(edit("cboFrameSize")->text(), QString("1280x720"));
    dlg.StoreInto(f);
    QVERIFY(f.chkCrop && f.chkPad && f.chkRotate && f.chkVertFlip);
    QCOMPARE(f.edtCropRight, std::string("16"));
    QCOMPARE(f.edtRotate, std::string("90"));
    QCOMPARE(f.trbContrast, 0);
    QCOMPARE(f.trbSaturation, 55);
    QVERIFY(f.chkAudioHook && f.chkVideoOutputHook && !f.chkVideoInputHook);
    QCOMPARE(f.cboFrameSize, std::string("1280x720"));
    QVERIFY(!f.chkCutClip);
  }
};

SQ_QTEST_MAIN(ConvertWindowsTest)
#include "convert_windows_test.moc"
