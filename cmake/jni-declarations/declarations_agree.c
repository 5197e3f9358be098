/* Built beside the library in every build (cmake/JniDeclarations.cmake), and in
 * the jvm preset once for each copy of the Java class: the header that javac -h
 * writes for the class and the library's own declarations must name the same
 * three functions with the same parameter and result types, or this file does
 * not compile.
 * Compiled as C, where jclass and jobject are one type, so that a static and an
 * instance declaration both agree with the library's jobject receiver. */
#include "quallo_apps_dso_pelm_FBDIMM_model_SigTestIntegrator.h"

#include "bridge/wendaro.h"
