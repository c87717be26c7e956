/*
 * Ties each control name in the description to the member that holds it, then builds the window.
 */
#include "config/dlg_brovant_config.h"

TConfigDlg::TConfigDlg(HWND owner) : OKBtn(), CancelBtn(), GroupBox1(), SpinEdit1() {
  const FormField fields[] = {Field("OKBtn", &OKBtn), Field("CancelBtn", &CancelBtn),
                              Field("GroupBox1", &GroupBox1), Field("SpinEdit1", &SpinEdit1)};
  Load("TConfigDlg", owner, fields, sizeof fields / sizeof fields[0]);
}
