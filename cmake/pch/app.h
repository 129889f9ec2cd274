// The application's files: gRPC and the client rendering of the generated
// API, which the daemon state and its commands bring into most of them, then
// Qt up to the module the target links (CORVANE_PCH_QT_<kind>). gRPC comes
// before Qt, whose keywords (signals, slots, emit) are macros. Of Qt's test
// library only the parts that read no QT_*_LIB macro: the rest chooses its
// overloads and QTEST_MAIN by what the file's target links, so each file
// parses it with its own.
#include <grpcpp/grpcpp.h>

#include "corvane/v1/event.grpc.pb.h"
#include "corvane/v1/forge.grpc.pb.h"
#include "corvane/v1/hook.grpc.pb.h"
#include "corvane/v1/layout.grpc.pb.h"
#include "corvane/v1/notification.grpc.pb.h"
#include "corvane/v1/project.grpc.pb.h"
#include "corvane/v1/session.grpc.pb.h"
#include "corvane/v1/system.grpc.pb.h"
#include "corvane/v1/usage.grpc.pb.h"
#include "corvane/v1/workspace.grpc.pb.h"

#include <QtCore/QtCore>
#include <QtTest/qsignalspy.h>
#include <QtTest/qtestcase.h>
#if defined(CORVANE_PCH_QT_gui) || defined(CORVANE_PCH_QT_widgets)
#include <QtGui/QtGui>
#endif
#if defined(CORVANE_PCH_QT_widgets)
#include <QtWidgets/QtWidgets>
#endif
