#include "IvraKitUI/AccessibleNameWatch.inc"
