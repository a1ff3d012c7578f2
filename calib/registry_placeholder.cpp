// The calibration library's sources live beside this file; it keeps the
// library non-empty until they arrive.
namespace calib {}
