/*
 * Copies the option globals into a TRunOptions that belongs to the caller, so later changes to the
 * globals do not reach it. Strings are fetched through Get(), while numbers and flags are assigned
 * directly.
 */
#include "tasks/run_options.h"

#include "tasks/options.h"

TRunOptions TakeRunOptions() {
  // A field that is not assigned below keeps the default from the struct, so a new option needs a
  // line here as well as its declaration.
  TRunOptions o;
  o.RetryWaitTime = RetryWaitTime;
  o.NoLimitRetryQuan = NoLimitRetryQuan;
  o.MaxReConnQuan = MaxReConnQuan;
  o.ConnectTimeout = ConnectTimeout;
  o.GetDataTimeOut = GetDataTimeOut;
  o.MaxDownTaskQuan = MaxDownTaskQuan;
  o.LocalPortBase = LocalPortBase;
  o.CBoxAddDateToLocalFileName = CBoxAddDateToLocalFileName;
  o.CBoxAddTimeToLocalFileName = CBoxAddTimeToLocalFileName;
  o.MinDataBlock = MinDataBlock;
  o.Canceldiskspacemonitor = Canceldiskspacemonitor;
  o.MMSServerPort = MMSServerPort;
  o.RTSPServerPort = RTSPServerPort;
  o.FtpLoginEmail = FtpLoginEmail.Get();
  o.PassiveMode = PassiveMode;
  // Proxy details are copied even when the proxy is switched off, so whoever uses them must test
  // the UseProxyIn flag first.
  o.UseProxyInHTTP = UseProxyInHTTP;
  o.HTTPProxyServer = HTTPProxyServer.Get();
  o.HTTPProxyPort = HTTPProxyPort.Get();
  o.HTTPProxyUser = HTTPProxyUser.Get();
  o.HTTPProxyPass = HTTPProxyPass.Get();
  o.UseProxyInFTP = UseProxyInFTP;
  o.FTPProxyServer = FTPProxyServer.Get();
  o.FTPProxyPort = FTPProxyPort.Get();
  o.FTPProxyUser = FTPProxyUser.Get();
  o.FTPProxyPass = FTPProxyPass.Get();
  o.UseProxyInMMS = UseProxyInMMS;
  o.MMSProxyServer = MMSProxyServer.Get();
  o.MMSProxyPort = MMSProxyPort.Get();
  o.MMSProxyUser = MMSProxyUser.Get();
  o.UseProxyInRTSP = UseProxyInRTSP;
  o.RTSPProxyServer = RTSPProxyServer.Get();
  o.RTSPProxyPort = RTSPProxyPort.Get();
  o.RTSPProxyUser = RTSPProxyUser.Get();
  o.StreamBandWidth = StreamBandWidth;
  o.StreamMediaFinishRate = StreamMediaFinishRate;
  o.RtmpLibraryGuard = RtmpLibraryGuard;
  o.DownloadMode = DownloadMode;
  o.NeedConvert = NeedConvert;
  o.ConvID = ConvID;
  return o;
}
