cmake_minimum_required(VERSION 3.25)
# Rewrites a generated .pb.cc so that its schema file is not added to
# protobuf's generated pool before main: the static object that adds it is
# replaced by an entry in the corvane_schemas section, which
# rpcgen::RegisterSchemas walks (schemas.h). protobuf still adds the file on
# the first use of one of its types.
#
#   cmake -DFILE=path/to/x.pb.cc -P lazy_descriptors.cmake
file(READ "${FILE}" code)
# The runner's statement without its semicolon, which would split each match
# in two list elements.
set(runner "PROTOBUF_ATTRIBUTE_INIT_PRIORITY2 static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_([A-Za-z0-9_]+)\\(&(descriptor_table_[A-Za-z0-9_]+)\\)")
string(REGEX MATCHALL "${runner}" found "${code}")
list(LENGTH found count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${FILE}: expected one AddDescriptorsRunner, found ${count}")
endif()
string(REGEX REPLACE "${runner};"
       "__attribute__((section(\"corvane_schemas\"), used)) static const ::_pbi::DescriptorTable* const corvane_schema_\\1 = &\\2;"
       code "${code}")
file(WRITE "${FILE}" "${code}")
