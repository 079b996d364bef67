#pragma once
// The layout document of the external-axes bus built into the controller:
// the data store of nine elements, the segment with the groups "vk-input"
// (written by the external-axes process) and "vk-output" (written by us),
// and the transfers between them. "--load-eab-config" names a file that
// replaces it; the external-axes process must find the same groups, keys,
// value types and sizes in the segment.
//
// The text is fixed to the byte: 213 lines, each ending in a line feed, no
// XML declaration, 9420 bytes.

#include <string_view>

namespace actin::external_axes {

// Wires each segment value to a store element by matching strings in three places: the key in the
// data store, the key in the segment group, and a transfer that names both. ActualPositions under
// vk-input goes to ACTUAL_JOINT_POSITIONS under inputs, while TARGET_JOINT_POSITIONS under outputs
// goes to TargetPositions under vk-output. Renaming a key therefore means changing its transfer
// too, and the value type must agree in all three. Each maxBytes is six values times the element
// width: 6 x 8 = 48 for real and 64-bit vectors, 6 x 4 = 24 for 32-bit ones.
inline constexpr std::string_view kBuiltinBusLayout = R"XML(<EcGeneralSharedMemoryLayer xmlns:xi="http://www.w3.org/2001/XInclude" logTag="shm" path="external_axes" sendCallbackId="SEND" receiveCallbackId="RECEIVE" sharedMemorySegmentName="external_axes_bus" resetSegmentOnConnect="0">
<dataStoreElements>
 <dataStoreConfig logTag="shm" path="inputs">
  <dataStoreElements>
   <stringKeyRealVectorValueElement logTag="shm">
    <key>ACTUAL_JOINT_POSITIONS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyRealVectorValueElement>
   <stringKeyInt32VectorValueElement logTag="shm">
    <key>STATUS_WORDS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyInt32VectorValueElement>
   <stringKeyU32VectorValueElement logTag="shm">
    <key>MOTION_STATUS_WORDS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyU32VectorValueElement>
   <stringKeyInt32VectorValueElement logTag="shm">
    <key>AXIS_ERROR_CODES</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyInt32VectorValueElement>
   <stringKeyU64VectorValueElement logTag="shm">
    <key>TIMESTAMPS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyU64VectorValueElement>
   <stringKeyU64VectorValueElement logTag="shm">
    <key>PRIVILEGE_SETS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyU64VectorValueElement>
  </dataStoreElements>
 </dataStoreConfig>
 <dataStoreConfig logTag="shm" path="outputs">
  <dataStoreElements>
   <stringKeyRealVectorValueElement logTag="shm">
    <key>TARGET_JOINT_POSITIONS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyRealVectorValueElement>
   <stringKeyInt32VectorValueElement logTag="shm">
    <key>COMMAND_WORDS</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyInt32VectorValueElement>
   <stringKeyU64VectorValueElement logTag="shm">
    <key>TIMESTAMPS_ECHO</key>
    <value>
     <group>0 0 0 0 0 0</group>
    </value>
   </stringKeyU64VectorValueElement>
  </dataStoreElements>
 </dataStoreConfig>
</dataStoreElements>
<sharedMemorySegment>
 <element>
  <key>vk-input</key>
  <dataStoreConfig logTag="shm" path="vk-input">
   <dataStoreElements>
    <stringKeyRealVectorValueShmElement logTag="shm">
     <key>ActualPositions</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>48</maxBytes>
    </stringKeyRealVectorValueShmElement>
    <stringKeyInt32VectorValueShmElement logTag="shm">
     <key>StatusWords</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>24</maxBytes>
    </stringKeyInt32VectorValueShmElement>
    <stringKeyU32VectorValueShmElement logTag="shm">
     <key>MotionStatusWords</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>24</maxBytes>
    </stringKeyU32VectorValueShmElement>
    <stringKeyInt32VectorValueShmElement logTag="shm">
     <key>AxisErrorCodes</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>24</maxBytes>
    </stringKeyInt32VectorValueShmElement>
    <stringKeyU64VectorValueShmElement logTag="shm">
     <key>TimeStamps</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>48</maxBytes>
    </stringKeyU64VectorValueShmElement>
    <stringKeyU64VectorValueShmElement logTag="shm">
     <key>PrivilegeSets</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>48</maxBytes>
    </stringKeyU64VectorValueShmElement>
   </dataStoreElements>
  </dataStoreConfig>
 </element>
 <element>
  <key>vk-output</key>
  <dataStoreConfig logTag="shm" path="vk-output">
   <dataStoreElements>
    <stringKeyRealVectorValueShmElement logTag="shm">
     <key>TargetPositions</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>48</maxBytes>
    </stringKeyRealVectorValueShmElement>
    <stringKeyInt32VectorValueShmElement logTag="shm">
     <key>CommandWords</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>24</maxBytes>
    </stringKeyInt32VectorValueShmElement>
    <stringKeyU64VectorValueShmElement logTag="shm">
     <key>TimeStampsEcho</key>
     <value>
      <group>0 0 0 0 0 0</group>
     </value>
     <maxBytes>48</maxBytes>
    </stringKeyU64VectorValueShmElement>
   </dataStoreElements>
  </dataStoreConfig>
 </element>
</sharedMemorySegment>
<dataTransferConfigMap>
 <element>
  <key>vk-input</key>
  <value logTag="shm" path="vk-input" sendCallbackId="" receiveCallbackId="">
   <dataTransferInputElements logTag="shm" path="inputs">
    <transferElements>
     <string_RealVector-String_RealVector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-0">
      <dataElementReference elementKey="ACTUAL_JOINT_POSITIONS" elementPath="../../../inputs" />
      <shmElementKey>ActualPositions</shmElementKey>
     </string_RealVector-String_RealVector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement>
     <string_Int32Vector-String_Int32Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-1">
      <dataElementReference elementKey="STATUS_WORDS" elementPath="../../../inputs" />
      <shmElementKey>StatusWords</shmElementKey>
     </string_Int32Vector-String_Int32Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement>
     <string_U32Vector-String_U32Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-2">
      <dataElementReference elementKey="MOTION_STATUS_WORDS" elementPath="../../../inputs" />
      <shmElementKey>MotionStatusWords</shmElementKey>
     </string_U32Vector-String_U32Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement>
     <string_Int32Vector-String_Int32Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-3">
      <dataElementReference elementKey="AXIS_ERROR_CODES" elementPath="../../../inputs" />
      <shmElementKey>AxisErrorCodes</shmElementKey>
     </string_Int32Vector-String_Int32Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement>
     <string_U64Vector-String_U64Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-4">
      <dataElementReference elementKey="TIMESTAMPS" elementPath="../../../inputs" />
      <shmElementKey>TimeStamps</shmElementKey>
     </string_U64Vector-String_U64Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement>
     <string_U64Vector-String_U64Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-5">
      <dataElementReference elementKey="PRIVILEGE_SETS" elementPath="../../../inputs" />
      <shmElementKey>PrivilegeSets</shmElementKey>
     </string_U64Vector-String_U64Vector-EcGeneralInputDataProcessMethod-EcNullDataProcessMethod-SharedMemoryInputOutputElement>
    </transferElements>
   </dataTransferInputElements>
   <dataTransferOutputElements logTag="shm" path="outputs">
    <transferElements />
   </dataTransferOutputElements>
   <dataTransferInputOutputElements logTag="shm" path="input-outputs">
    <transferElements />
   </dataTransferInputOutputElements>
  </value>
 </element>
 <element>
  <key>vk-output</key>
  <value logTag="shm" path="vk-output" sendCallbackId="" receiveCallbackId="">
   <dataTransferInputElements logTag="shm" path="inputs">
    <transferElements />
   </dataTransferInputElements>
   <dataTransferOutputElements logTag="shm" path="outputs">
    <transferElements>
     <string_RealVector-String_RealVector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-0">
      <dataElementReference elementKey="TARGET_JOINT_POSITIONS" elementPath="../../../outputs" />
      <shmElementKey>TargetPositions</shmElementKey>
     </string_RealVector-String_RealVector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod-SharedMemoryInputOutputElement>
     <string_Int32Vector-String_Int32Vector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-1">
      <dataElementReference elementKey="COMMAND_WORDS" elementPath="../../../outputs" />
      <shmElementKey>CommandWords</shmElementKey>
     </string_Int32Vector-String_Int32Vector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod-SharedMemoryInputOutputElement>
     <string_U64Vector-String_U64Vector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod-SharedMemoryInputOutputElement logTag="shm" path="element-2">
      <dataElementReference elementKey="TIMESTAMPS_ECHO" elementPath="../../../outputs" />
      <shmElementKey>TimeStampsEcho</shmElementKey>
     </string_U64Vector-String_U64Vector-EcNullDataProcessMethod-EcGeneralOutputDataProcessMethod-SharedMemoryInputOutputElement>
    </transferElements>
   </dataTransferOutputElements>
   <dataTransferInputOutputElements logTag="shm" path="input-outputs">
    <transferElements />
   </dataTransferInputOutputElements>
  </value>
 </element>
</dataTransferConfigMap>
</EcGeneralSharedMemoryLayer>
)XML";

// Compilation stops when an edit changes the length of the text, so a deliberate change has to
// update this number together with the counts in the comment at the top. size() leaves out the
// terminating null but counts the line feed after the closing root tag, since the raw string ends
// only on the following line; the text starts directly after the opening delimiter, so no empty
// line comes first. Only the length is compared: turning a 48 into 24 still gives 9420, so keys,
// types and maxBytes have to be checked against the transfers and the external-axes process.
static_assert(kBuiltinBusLayout.size() == 9420);

}  // namespace actin::external_axes
