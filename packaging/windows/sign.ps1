# Signs files with the certificate given in WINDOWS_CERTIFICATE (a base64 PFX) and
# WINDOWS_CERTIFICATE_PASSWORD: SHA-256 digests and an RFC 3161 timestamp, then verified the way
# Windows verifies them. With -VerifyOnly it only verifies. The PFX is on disk only while
# signtool signs, in the runner's temporary folder.
#   pwsh packaging/windows/sign.ps1 [-VerifyOnly] FILE...
param(
  [switch]$VerifyOnly,
  [Parameter(Mandatory, ValueFromRemainingArguments)][string[]]$Files
)
$ErrorActionPreference = 'Stop'

$signtool = Get-ChildItem "${env:ProgramFiles(x86)}\Windows Kits\10\bin\*\x64\signtool.exe" |
  Sort-Object FullName -Descending | Select-Object -First 1
if (-not $signtool) { throw 'signtool.exe not found in the Windows SDK' }
foreach ($f in $Files) { if (-not (Test-Path $f)) { throw "nothing to sign at $f" } }

if (-not $VerifyOnly) {
  $timestamp = if ($env:TIMESTAMP_URL) { $env:TIMESTAMP_URL } else { 'http://timestamp.digicert.com' }
  $pfx = Join-Path $env:RUNNER_TEMP ([IO.Path]::GetRandomFileName() + '.pfx')
  try {
    [IO.File]::WriteAllBytes($pfx, [Convert]::FromBase64String($env:WINDOWS_CERTIFICATE))
    # Timestamp servers fail now and then; a signature without a timestamp dies with the
    # certificate, so retry rather than go on without one.
    for ($attempt = 1; ; $attempt++) {
      & $signtool.FullName sign /f $pfx /p $env:WINDOWS_CERTIFICATE_PASSWORD /fd SHA256 `
        /tr $timestamp /td SHA256 /d 'Загрузчик ЛУМИКОНА' @Files
      if ($LASTEXITCODE -eq 0) { break }
      if ($attempt -ge 3) { throw "signtool sign failed ($LASTEXITCODE)" }
      Start-Sleep -Seconds (10 * $attempt)
    }
  } finally {
    Remove-Item -Force -ErrorAction SilentlyContinue $pfx
  }
}

& $signtool.FullName verify /pa /tw @Files
if ($LASTEXITCODE -ne 0) { throw "signtool verify failed ($LASTEXITCODE)" }
